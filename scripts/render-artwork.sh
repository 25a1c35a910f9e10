#!/usr/bin/env bash
# Renders the brand artwork in ui/art/*.svg into the images the UI serves:
# ui/symbol.png, ui/logo.png and ui/favicon.ico. Run it again after editing any of the SVGs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
art="$root/ui/art"
out="$root/ui"

missing=0
need() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "render-artwork: '$1' not found; install it with: sudo apt-get install $2" >&2
        missing=1
    fi
}
need rsvg-convert librsvg2-bin
need pngquant pngquant
need icotool icoutils
need fc-list fontconfig
[ "$missing" -eq 0 ] || exit 1

# rsvg-convert silently substitutes another face when the named one is absent, which would
# quietly change the wordmark; refuse instead.
if ! fc-list ':family=DejaVu Sans:style=Bold' | grep -q .; then
    echo "render-artwork: font 'DejaVu Sans Bold' not found; install it with: sudo apt-get install fonts-dejavu-core" >&2
    exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Colour type byte of the IHDR chunk: 3 = palette, 6 = RGBA.
png_colour_type() { od -An -tu1 -j25 -N1 "$1" | tr -d ' '; }

quantise() {
    # --strip keeps the output byte-identical between runs, so re-rendering does not churn git.
    pngquant --force --strip --speed 1 256 --output "$2" -- "$1"
    if [ "$(png_colour_type "$2")" != 3 ]; then
        echo "render-artwork: $2 did not come out as a palette PNG" >&2
        exit 1
    fi
}

rsvg-convert --width 360 --height 360 --output "$tmp/symbol.png" "$art/symbol.svg"
quantise "$tmp/symbol.png" "$out/symbol.png"

rsvg-convert --width 399 --height 520 --output "$tmp/logo.png" "$art/logo.svg"
quantise "$tmp/logo.png" "$out/logo.png"

# The favicon entries stay full RGBA: browsers and desktops scale and composite them over
# arbitrary backgrounds, where palette banding on the soft edges would show.
raw_args=()
for size in 16 24 32 48 64 128 256; do
    src="$art/symbol.svg"
    # The full drawing's grooves and thin rim turn to mush below 48 px.
    [ "$size" -le 32 ] && src="$art/symbol-small.svg"
    rsvg-convert --width "$size" --height "$size" --output "$tmp/icon-$size.png" "$src"
    if [ "$(png_colour_type "$tmp/icon-$size.png")" != 6 ]; then
        echo "render-artwork: icon-$size.png is not RGBA" >&2
        exit 1
    fi
    raw_args+=("--raw=$tmp/icon-$size.png")
done
icotool --create --output="$out/favicon.ico" "${raw_args[@]}"

entries="$(icotool --list "$out/favicon.ico" | grep -c 'bit-depth=32')"
if [ "$entries" != 7 ]; then
    echo "render-artwork: favicon.ico has $entries 32-bit entries, expected 7" >&2
    exit 1
fi

for f in "$out/symbol.png" "$out/logo.png" "$out/favicon.ico"; do
    printf '%-40s %7d bytes\n' "${f#"$root"/}" "$(stat -c %s "$f")"
done

#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to the running program: installs what building and
# running need, builds only the program, puts it into its program folder ~/Korvanta and starts it
# there. The collection lives beside the program (Data/, Photos/, Backups/), never in the build
# tree: a rebuild replaces only the executable, and deleting build/ deletes no records.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout="$(pwd -P)"

if [ -z "${HOME:-}" ] || [ "$HOME" = "/" ]; then
  echo "HOME is not set to a home folder, so there is no place for ~/Korvanta." >&2
  exit 1
fi
program_folder="$HOME/Korvanta"

bash scripts/install-deps.sh
bash scripts/build.sh --program

# Written aside and renamed into place, so a running copy keeps its file and a second start never
# meets half an executable; nothing else in the folder is touched.
install_program() {
  mkdir -p "$program_folder"
  if cmp -s build/korvanta "$program_folder/korvanta"; then
    return
  fi
  local fresh="$program_folder/.korvanta.new.$$"
  cp build/korvanta "$fresh"
  chmod 755 "$fresh"
  mv -f "$fresh" "$program_folder/korvanta"
}

# Earlier versions of this script ran the program inside build/, so a collection may live there.
# It is copied (never moved) once, while the program folder has none yet; the settings file names
# its folders, which are changed to the program folder's.
take_over_collection_from_build() {
  local old="$checkout/build"
  [ -f "$old/Data/korvanta.db" ] || return 0
  [ -e "$program_folder/Data/korvanta.db" ] && return 0
  echo "Copying the collection found in $old to $program_folder (the copy in build/ stays as it was)."
  mkdir -p "$program_folder/Data"
  cp -p "$old/Data/korvanta.db" "$program_folder/Data/"
  if [ -f "$old/Data/korvanta.db-journal" ]; then cp -p "$old/Data/korvanta.db-journal" "$program_folder/Data/"; fi
  for folder in Photos Backups; do
    if [ -d "$old/$folder" ] && [ ! -e "$program_folder/$folder" ]; then cp -a "$old/$folder" "$program_folder/"; fi
  done
  if [ -f "$old/Data/korvanta.ini" ] && [ ! -e "$program_folder/Data/korvanta.ini" ]; then
    awk -v old="$old/" -v new="$program_folder/" '{
      at = index($0, " = " old)
      if (at > 0) $0 = substr($0, 1, at + 2) new substr($0, at + 3 + length(old))
      print
    }' "$old/Data/korvanta.ini" >"$program_folder/Data/korvanta.ini.tmp"
    mv -f "$program_folder/Data/korvanta.ini.tmp" "$program_folder/Data/korvanta.ini"
  fi
}

install_program
take_over_collection_from_build
echo "Starting $program_folder/korvanta (its data lives in $program_folder)."
exec "$program_folder/korvanta"

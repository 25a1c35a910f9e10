# Writes a realistic, made-up vinyl collection of N records into a new Korvanta database file,
# for benchmarks and manual tests; the same seed always gives the same file.
"""Usage: python3 scripts/make-collection.py --count N --out PATH [--seed S] [--covers]"""

import argparse
import datetime
import functools
import itertools
import os
import random
import sqlite3
import sys
import time
import unicodedata

FIELDS = [
    "id", "kuenstler", "album", "jahr", "label", "katalognummer", "format", "genre", "stil",
    "land", "regal", "fach", "position", "zustand_platte", "zustand_cover", "kaufpreis",
    "kaufdatum", "haendler", "cover_datei", "cover_url", "discogs_id", "discogs_url",
    "tracklist", "notizen", "verkaufspreis", "preis_stand", "angebote", "bewertung", "favorit",
    "verliehen_an", "verliehen_am", "rueckgabe_am", "discogs_instanz", "erfasst_am",
    "geaendert_am",
]

# The same text the program runs, so a generated file needs no migration when opened.
SCHEMA = (
    "CREATE TABLE IF NOT EXISTS platten (\n  id INTEGER PRIMARY KEY"
    + "".join(",\n  \"%s\" TEXT NOT NULL DEFAULT ''" % name for name in FIELDS[1:])
    + "\n);\n"
    + "CREATE TABLE IF NOT EXISTS zusatzspalten (  nr INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);\n"
    + "CREATE TABLE IF NOT EXISTS zusatzwerte (  platte INTEGER NOT NULL, spalte INTEGER NOT NULL,"
    " wert TEXT NOT NULL DEFAULT '',  PRIMARY KEY (platte, spalte));\n"
    + "CREATE INDEX IF NOT EXISTS platten_regal ON platten (\"regal\", \"fach\");\n"
)

# Loans and time stamps are placed relative to a fixed day rather than today, so that the
# output depends on the seed alone; loans due before this day are the overdue ones.
REFERENCE_DAY = datetime.date(2026, 12, 1)

DIE_ADJECTIVES = ["Blauen", "Wilden", "Stillen", "Fröhlichen", "Müden", "Großen", "Süßen", "Bösen",
                  "Kölner", "Hamburger", "Roten", "Neuen", "Toten", "Schönen", "Lauten", "Heißen",
                  "Dünnen", "Braven", "Späten", "Jungen"]
DIE_NOUNS = ["Füchse", "Brüder", "Mädchen", "Ärzte", "Jungs", "Söhne", "Gespenster", "Schwäne",
             "Straßenkinder", "Hörnchen", "Prinzen", "Matrosen", "Lümmel", "Krähen", "Träumer",
             "Schläfer", "Gäste", "Böcke", "Nächte", "Türme"]
THE_ADJECTIVES = ["Velvet", "Electric", "Silver", "Broken", "Crimson", "Lonely", "Golden", "Midnight",
                  "Holy", "Crystal", "Rolling", "Wandering", "Screaming", "Quiet", "Paper", "Howling"]
THE_NOUNS = ["Owls", "Strangers", "Kings", "Riders", "Hearts", "Wolves", "Sisters", "Machines",
             "Lovers", "Pilots", "Saints", "Dolphins", "Shadows", "Bandits", "Mirrors", "Tigers"]
FIRST_NAMES = ["Jürgen", "Björn", "Sigrún", "Øyvind", "Mélanie", "Zoë", "Hans", "Günter", "Ingrid",
               "Renée", "José", "Françoise", "Miles", "Ella", "Nina", "Karl-Heinz", "Ulla", "Dörte",
               "Søren", "Agnès", "Lou", "Marlène", "Chet", "Dieter", "Heinz", "Uschi", "Kai",
               "Åsa", "Joni", "Otis", "Bärbel", "Jörg", "Thelonious", "Astrid", "Wolfgang", "Gitte"]
LAST_NAMES = ["Weiß", "Müller", "Dahl", "Roux", "Marsh", "Brünner", "Kettering", "Groß", "Köhler",
              "Lindström", "Fernández", "Dupré", "Schäfer", "Blake", "Hoffmann", "Nyström",
              "Krüger", "Ó Briain", "Coltrane-Smith", "Meißner", "Jäger", "Łukasik", "Haßler",
              "Vogel", "Beaumont", "Okafor", "Svensson", "Yamamoto", "Strauß", "Bäumer"]
SOLO_NAMES = ["Björk", "Nïco", "Mëlodie", "Søs", "Jülie", "Heintje", "Lüüp", "Önska", "Caterina",
              "Märta", "Françoise", "Ilse", "Rénata"]
ENSEMBLES = ["Quintet", "Trio", "Quartet", "Orchestra", "Big Band", "Ensemble", "Combo", "Sextet"]
ONE_WORD_BANDS = ["Kraftstoff", "Neu Licht", "Ampelmann", "Grünspan", "Fernweh", "Kältefront",
                  "Schwebung", "Zeitraffer", "Uhrwerk", "Drehmoment", "Funkstille", "Mondfähre",
                  "Blechtrommel", "Eisvogel", "Hochdruck", "Südwind", "Nebelhorn", "Spätlese"]

ALBUM_DE_A = ["Lieder", "Nächte", "Geschichten", "Träume", "Grüße", "Spiele", "Straßen", "Briefe",
              "Farben", "Stimmen", "Tänze", "Wünsche", "Bilder", "Zeichen"]
ALBUM_DE_B = ["aus Köln", "vom Mond", "der Großstadt", "für Übermorgen", "am Fluß", "im Nebel",
              "ohne Ende", "aus Glas", "über Berlin", "am Meer", "in Moll", "aus der Tüte"]
ALBUM_EN = ["Blue", "Songs", "Night", "Dreams", "Electric", "Tales", "Fire", "Paradise", "Machine",
            "Horizon", "Silence", "Garden", "Mirror", "Highway", "Summer", "Ghost", "Velvet", "Heart",
            "River", "Storm", "Moon", "Desert", "Radio", "Echo", "Glass", "Thunder", "Gold"]
ALBUM_EN_LINK = ["of the", "in", "for", "from the", "and", "under the", "on the", "without"]
ALBUM_SINGLE = ["Dösig", "Kopfkino", "Zuckerwatte", "Monster", "Ohne Titel", "Nachtschicht",
                "Ätherwellen", "Abfahrt", "Höhenrausch", "Live '77", "Greatest Hits", "Die Weiße",
                "Volume 2", "Back/Forth", "1984", "Über Alles", "Rückspiegel"]
TRACK_WORDS = ["Love", "Nacht", "Sonne", "Train", "Baby", "Herz", "Rain", "Fräulein", "Straße",
               "Dance", "Blues", "Walzer", "Time", "Ring", "Liebe", "Mädchen", "Fire", "Tränen",
               "Morning", "Glück", "Stars", "Wind", "Home", "Kuß", "Reise", "Angel", "Ölfeld"]

LABELS = [
    ("Electrola", ["1C 0{d2}-{d2} {d3}", "1C 062-{d2} {d3}", "E {d5}"]),
    ("Pathé Marconi EMI", ["2C 064-{d2}.{d3}", "2C 068-{d5}"]),
    ("Harvest", ["SHVL {d3}", "1C 062-{d2} {d3}", "SHSP {d4}"]),
    ("Polydor", ["2371 {d3}", "{d3} {d3}-1", "2310 {d3}"]),
    ("Metronome", ["MLP 15.{d3}", "0060.{d3}"]),
    ("Ariola", ["{d5} IT", "{d3} {d3}-{d3}"]),
    ("CBS", ["CBS {d5}", "S {d5}"]),
    ("Vertigo", ["6360 {d3}", "VEL-{d4}"]),
    ("Brain", ["brain {d4}", "0060.{d3}"]),
    ("Ohr", ["OMM {d3}"]),
    ("Sky Records", ["SKY {d3}"]),
    ("Blue Note", ["BST {d5}", "BLP {d4}"]),
    ("Impulse!", ["AS-{d2}", "A-{d2}"]),
    ("Verve Records", ["V6-{d4}", "MGV-{d4}"]),
    ("ECM Records", ["ECM {d4} ST"]),
    ("Warp Records", ["WARPLP{d2}"]),
    ("Mute", ["STUMM {d2}", "MUTE {d3}"]),
    ("Rough Trade", ["ROUGH {d2}", "RT {d3}"]),
    ("Amiga", ["8 55 {d3}", "8 56 {d3}"]),
    ("Telefunken", ["6.24{d3} AP", "SLE 14 {d3}-P"]),
    ("Philips", ["6305 {d3}", "844 {d3} PY"]),
    ("Decca", ["SKL {d4}", "6.23{d3}"]),
    ("Island Records", ["ILPS {d4}", "87 {d3} IT"]),
    ("Virgin", ["V {d4}", "200 {d3}"]),
    ("Deutsche Grammophon", ["2530 {d3}", "139 {d3}"]),
    ("Hansa", ["{d3} {d3}-{d3}", "205 {d3}"]),
    ("Bellaphon", ["BLPS {d5}", "260-{d2}-{d3}"]),
    ("ZickZack", ["ZZ {d3}"]),
    ("Ata Tak", ["WR {d2}"]),
    ("Kompakt", ["KOMPAKT {d3}"]),
    ("Tresor", ["TRESOR{d3}"]),
    ("Stax", ["STS-{d4}"]),
    ("Trikont", ["US-{d4}"]),
    ("Selbstverlag", ["SV {d3}", "none"]),
]

FORMATS = [("LP, Album", 40), ("LP, Album, RE", 12), ("2xLP, Album, RE", 5), ("2xLP, Album", 4),
           ("7\", Single", 14), ("7\", Single, RE", 2), ("12\", Maxi", 6), ("LP, Comp", 6),
           ("LP, Album, Gat", 5), ("10\", EP", 2), ("LP, Album, Ltd, Col", 2), ("3xLP, Box", 1),
           ("LP, Album, Promo", 1)]

GENRES = [
    ("Rock", ["Krautrock", "Prog Rock", "Psychedelic Rock", "Punk", "Hard Rock", "Classic Rock",
              "New Wave", "Neue Deutsche Welle", "Indie Rock"], 30),
    ("Jazz", ["Hard Bop", "Cool Jazz", "Free Jazz", "Fusion", "Modal", "Bossa Nova", "Swing"], 14),
    ("Electronic", ["Synth-pop", "Ambient", "Techno", "House", "Electro", "Krautrock", "Minimal",
                    "Berlin-School"], 14),
    ("Schlager", ["Schlager", "Volksmusik", "Chanson"], 8),
    ("Pop", ["Ballad", "Chanson", "Europop", "Vocal", "Disco"], 12),
    ("Classical", ["Baroque", "Romantic", "Modern", "Opera"], 5),
    ("Folk, World, & Country", ["Folk", "Liedermacher", "Country", "Celtic"], 6),
    ("Funk / Soul", ["Soul", "Funk", "Disco", "Rhythm & Blues"], 6),
    ("Hip Hop", ["Boom Bap", "Conscious"], 2),
    ("Reggae", ["Roots Reggae", "Dub", "Ska"], 2),
    ("Blues", ["Chicago Blues", "Delta Blues", "Electric Blues"], 1),
]

COUNTRIES = [("Germany", 45), ("UK", 14), ("US", 14), ("France", 4), ("Netherlands", 4),
             ("Europe", 5), ("Italy", 2), ("Japan", 2), ("Austria", 1), ("Switzerland", 1),
             ("Sweden", 1), ("Canada", 1), ("UK & Europe", 2), ("German Democratic Republic (GDR)", 2),
             ("", 2)]

GRADES = [("Mint (M)", 4), ("Near Mint (NM or M-)", 22), ("Very Good Plus (VG+)", 34),
          ("Very Good (VG)", 20), ("Good Plus (G+)", 8), ("Good (G)", 4), ("Fair (F)", 2),
          ("Poor (P)", 1), ("", 5)]
SLEEVE_EXTRA = [("Generic", 2), ("No Cover", 1)]

DEALERS = [("Discogs", 25), ("eBay", 15), ("Flohmarkt", 12), ("Plattenbörse Köln", 6),
           ("Second Hand Records Hamburg", 5), ("Oldies but Goldies, Düsseldorf", 3),
           ("Schallplattenladen \"Rille\"", 3), ("Geschenk", 4), ("Erbe Onkel Karl", 2),
           ("Kaufhaus Schneider / Musikabteilung", 2), ("Record Store Day", 2), ("", 21)]

NOTES = [
    "Innenhülle fehlt.",
    "Signiert von \"{artist}\" auf der Rückseite.",
    "Leichter Knick oben rechts.\nSonst sehr schön.",
    "Mit Poster und Textblatt.",
    "Promo-Stempel auf dem Label.",
    "Seite B knistert bei \"{track}\".",
    "Erstpressung? Matrix prüfen:\nA: {cat}-1\nB: {cat}-2",
    "Gekauft zusammen mit 3 anderen Platten für 20 €.",
    "Hülle mit Wasserschaden, Platte ok.",
    "Vinyl farbig (rot/weiß marmoriert).",
    "Zweitexemplar – verkaufen?",
    "Geschenk von {friend} zum Geburtstag.\n\"Für die Sammlung!\"",
]

FRIENDS = ["Anna", "Bernd", "Claudia", "Dirk", "Elke", "Frank", "Gabi", "Holger", "Inge", "Jens",
           "Katrin", "Lars", "Moni", "Nils", "Olaf", "Petra", "Ralf", "Sabine", "Tobias", "Ute"]

SHELVES = ["Regal A", "Regal B", "Regal C", "Regal D", "Regal E", "Regal F"]


def weighted(choices):
    """Splits (value, weight) pairs into the two lists random.choices wants."""
    return [c[0] for c in choices], [c[-1] for c in choices]


FORMAT_VALUES, FORMAT_WEIGHTS = weighted(FORMATS)
COUNTRY_VALUES, COUNTRY_WEIGHTS = weighted(COUNTRIES)
GRADE_VALUES, GRADE_WEIGHTS = weighted(GRADES)
SLEEVE_VALUES, SLEEVE_WEIGHTS = weighted(GRADES + SLEEVE_EXTRA)
DEALER_VALUES, DEALER_WEIGHTS = weighted(DEALERS)
GENRE_VALUES, GENRE_WEIGHTS = weighted(GENRES)


@functools.lru_cache(maxsize=None)
def slug(text):
    """Lower-case ASCII words joined by hyphens, umlauts reduced to their base letter."""
    plain = unicodedata.normalize("NFKD", text.replace("ß", "ss").replace("ø", "o").replace("Ø", "O"))
    plain = plain.encode("ascii", "ignore").decode("ascii").lower()
    words = "".join(c if c.isalnum() else " " for c in plain).split()
    return "-".join(words) or "x"


def german_money(value):
    """12.5 -> "12,50", 1234 -> "1.234,00"."""
    whole, cents = divmod(round(value * 100), 100)
    return "{:,}".format(whole).replace(",", ".") + ",%02d" % cents


def fill_digits(pattern, rnd):
    out = pattern
    for width in (5, 4, 3, 2):
        key = "{d%d}" % width
        while key in out:
            out = out.replace(key, "%0*d" % (width, rnd.randrange(10 ** width)), 1)
    return out


def make_artist(rnd):
    kind = rnd.random()
    if kind < 0.17:
        return "Die %s %s" % (rnd.choice(DIE_ADJECTIVES), rnd.choice(DIE_NOUNS))
    if kind < 0.32:
        return "The %s %s" % (rnd.choice(THE_ADJECTIVES), rnd.choice(THE_NOUNS))
    if kind < 0.55:
        return "%s %s" % (rnd.choice(FIRST_NAMES), rnd.choice(LAST_NAMES))
    if kind < 0.62:
        return rnd.choice(SOLO_NAMES)
    if kind < 0.70:
        return "%s %s %s" % (rnd.choice(FIRST_NAMES), rnd.choice(LAST_NAMES), rnd.choice(ENSEMBLES))
    if kind < 0.78:
        return "%s & %s" % (rnd.choice(FIRST_NAMES), rnd.choice(FIRST_NAMES))
    if kind < 0.83:
        return "%s & The %s" % (rnd.choice(FIRST_NAMES), rnd.choice(THE_NOUNS))
    if kind < 0.88:
        letters = "ABCDEFGHIJKLMNOPRSTUVWZ"
        return "%s%s/%s%s" % tuple(rnd.choice(letters) for _ in range(4))
    if kind < 0.92:
        return "%s \"%s\" %s" % (rnd.choice(FIRST_NAMES), rnd.choice(["Blue", "Kid", "Big", "Lucky", "Schnucki"]),
                                  rnd.choice(LAST_NAMES))
    if kind < 0.96:
        return "Orchester %s %s" % (rnd.choice(FIRST_NAMES), rnd.choice(LAST_NAMES))
    return rnd.choice(ONE_WORD_BANDS)


def make_artists(rnd, wanted):
    """Distinct names in the order drawn, so the popularity ranking stays deterministic."""
    seen = {}
    for _ in range(wanted * 20):
        if len(seen) == wanted:
            break
        seen.setdefault(make_artist(rnd), None)
    return list(seen)


def make_album(rnd):
    kind = rnd.random()
    if kind < 0.3:
        return "%s %s" % (rnd.choice(ALBUM_DE_A), rnd.choice(ALBUM_DE_B))
    if kind < 0.6:
        return "%s %s %s" % (rnd.choice(ALBUM_EN), rnd.choice(ALBUM_EN_LINK), rnd.choice(ALBUM_EN))
    if kind < 0.8:
        return "%s %s" % (rnd.choice(ALBUM_EN), rnd.choice(ALBUM_EN))
    return rnd.choice(ALBUM_SINGLE)


def make_track_title(rnd):
    count = rnd.choice((1, 2, 2, 3))
    title = " ".join(rnd.choice(TRACK_WORDS) for _ in range(count))
    if rnd.random() < 0.05:
        title += " (Live)"
    return title


def make_tracklist(rnd, fmt):
    if fmt.startswith("7\""):
        sides, lines = "AB", 2
    elif fmt.startswith("12\"") or fmt.startswith("10\""):
        sides, lines = "AB", rnd.randint(2, 4)
    elif fmt.startswith("2x") or fmt.startswith("3x"):
        sides, lines = "ABCD", rnd.randint(10, 14)
    else:
        sides, lines = "AB", rnd.randint(8, 14)
    per_side = max(1, -(-lines // len(sides)))
    rows = []
    for n in range(lines):
        side = sides[min(n // per_side, len(sides) - 1)]
        number = n % per_side + 1
        rows.append("%s%d %s %d:%02d" % (side, number, make_track_title(rnd), rnd.randint(2, 8),
                                          rnd.randrange(60)))
    return "\n".join(rows)


def random_day(rnd, first, last):
    return first + datetime.timedelta(days=rnd.randrange((last - first).days + 1))


def year_of_release(rnd):
    # Most private collections centre on the late sixties to the eighties, with a modern tail.
    year = int(rnd.gauss(1978, 11))
    if rnd.random() < 0.12:
        year = rnd.randint(2005, 2024)
    return min(2024, max(1955, year))


def make_record(rnd, record_id, artists, artist_weights, covers):
    artist = rnd.choices(artists, cum_weights=artist_weights)[0]
    album = make_album(rnd)
    year = year_of_release(rnd)
    label, patterns = rnd.choice(LABELS)
    catalogue = fill_digits(rnd.choice(patterns), rnd)
    fmt = rnd.choices(FORMAT_VALUES, FORMAT_WEIGHTS)[0]
    genre, styles, _ = GENRES[rnd.choices(range(len(GENRES)), GENRE_WEIGHTS)[0]]
    style = ", ".join(rnd.sample(styles, min(len(styles), rnd.choice((1, 1, 1, 2)))))
    shelf = "" if rnd.random() < 0.03 else rnd.choice(SHELVES)
    slot = "" if not shelf else str(rnd.randint(1, 12))
    position = "" if not shelf else str(rnd.randint(1, 60))

    bought = random_day(rnd, datetime.date(max(year, 1975), 1, 1), datetime.date(2026, 11, 30))
    price = rnd.choice((1, 2, 3, 5, 5, 8, 10, 12.5, 15, 18, 20, 25, 30, 45, 60, 99)) if rnd.random() < 0.99 \
        else rnd.uniform(100, 1500)
    has_purchase = rnd.random() < 0.85

    r = dict.fromkeys(FIELDS, "")
    r["id"] = record_id
    r["kuenstler"] = artist
    r["album"] = album
    r["jahr"] = str(year) if rnd.random() < 0.96 else ""
    r["label"] = label
    r["katalognummer"] = catalogue
    r["format"] = fmt
    r["genre"] = genre
    r["stil"] = style
    r["land"] = rnd.choices(COUNTRY_VALUES, COUNTRY_WEIGHTS)[0]
    r["regal"] = shelf
    r["fach"] = slot
    r["position"] = position
    r["zustand_platte"] = rnd.choices(GRADE_VALUES, GRADE_WEIGHTS)[0]
    r["zustand_cover"] = rnd.choices(SLEEVE_VALUES, SLEEVE_WEIGHTS)[0]
    if has_purchase:
        r["kaufpreis"] = german_money(price)
        r["kaufdatum"] = bought.strftime("%Y-%m-%d")
        r["haendler"] = rnd.choices(DEALER_VALUES, DEALER_WEIGHTS)[0]
    if covers and rnd.random() < 0.35:
        r["cover_datei"] = "%d_%s-%s.jpg" % (record_id, slug(artist), slug(album))
    if rnd.random() < 0.6:
        release = rnd.randint(10000, 31000000)
        r["discogs_id"] = str(release)
        r["discogs_url"] = "https://www.discogs.com/release/%d-%s-%s" % (release, slug(artist), slug(album))
        if rnd.random() < 0.5:
            r["cover_url"] = "https://i.discogs.com/%040x/rs:fit/g:sm/q:90/h:600/w:600/R-%d.jpeg" % (
                rnd.getrandbits(160), release)
        if rnd.random() < 0.5:
            r["discogs_instanz"] = str(rnd.randint(100000000, 1999999999))
    tracklist = ""
    if rnd.random() < 0.7:
        tracklist = make_tracklist(rnd, fmt)
        r["tracklist"] = tracklist
    if rnd.random() < 0.2:
        first_track = tracklist.split("\n", 1)[0][3:].rsplit(" ", 1)[0] if tracklist else "Track 3"
        r["notizen"] = rnd.choice(NOTES).format(artist=artist, track=first_track, cat=catalogue,
                                                friend=rnd.choice(FRIENDS))
    if rnd.random() < 0.4:
        market = max(1.0, price * rnd.uniform(0.4, 3.0)) if has_purchase else rnd.uniform(2, 80)
        r["verkaufspreis"] = german_money(market)
        r["preis_stand"] = random_day(rnd, datetime.date(2022, 1, 1), REFERENCE_DAY).strftime("%Y-%m-%d")
        r["angebote"] = str(int(rnd.expovariate(1 / 25)))
    r["bewertung"] = rnd.choices("012345", (30, 3, 7, 20, 25, 15))[0]
    r["favorit"] = "1" if rnd.random() < 0.1 else ""
    if rnd.random() < 0.05:
        lent = random_day(rnd, datetime.date(2024, 1, 1), REFERENCE_DAY - datetime.timedelta(days=1))
        r["verliehen_an"] = rnd.choice(FRIENDS)
        r["verliehen_am"] = lent.strftime("%Y-%m-%d")
        if rnd.random() < 0.8:
            r["rueckgabe_am"] = (lent + datetime.timedelta(days=rnd.randint(14, 90))).strftime("%Y-%m-%d")
    created = datetime.datetime(2015, 1, 1) + datetime.timedelta(
        minutes=rnd.randrange(int((datetime.datetime(2026, 11, 30) - datetime.datetime(2015, 1, 1))
                                  .total_seconds() // 60)))
    changed = created if rnd.random() < 0.5 else min(
        datetime.datetime(2026, 11, 30, 23, 59), created + datetime.timedelta(minutes=rnd.randrange(2000000)))
    r["erfasst_am"] = created.strftime("%Y-%m-%d %H:%M")
    r["geaendert_am"] = changed.strftime("%Y-%m-%d %H:%M")
    return tuple(r[name] for name in FIELDS)


def main():
    parser = argparse.ArgumentParser(description="Writes a made-up record collection into a new database file.")
    parser.add_argument("--count", type=int, required=True, help="number of records (ids 1..N)")
    parser.add_argument("--out", required=True, help="database file to create (an existing one is replaced)")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--covers", action="store_true",
                        help="fill cover_datei with file names (the image files are not created)")
    args = parser.parse_args()
    if args.count < 0:
        parser.error("--count must not be negative")

    started = time.monotonic()
    rnd = random.Random(args.seed)
    artists = make_artists(rnd, max(40, args.count // 8))
    # A flattened Zipf curve: a few favourite artists with a few hundred records among
    # 50,000, and a long tail of artists with one or two.
    artist_weights = list(itertools.accumulate(1 / (rank + 50) for rank in range(len(artists))))

    for side_file in (args.out, args.out + "-journal", args.out + "-wal", args.out + "-shm"):
        if os.path.exists(side_file):
            os.remove(side_file)
    db = sqlite3.connect(args.out, isolation_level=None)
    db.execute("PRAGMA journal_mode = DELETE;")
    db.execute("PRAGMA synchronous = OFF;")  # a half-written file is simply made again
    db.executescript(SCHEMA)
    insert = "INSERT INTO platten (%s) VALUES (%s);" % (
        ", ".join("\"%s\"" % name if name != "id" else name for name in FIELDS), ", ".join("?" * len(FIELDS)))
    db.execute("BEGIN;")
    db.executemany(insert, (make_record(rnd, n, artists, artist_weights, args.covers) for n in range(1, args.count + 1)))
    db.execute("COMMIT;")
    db.close()
    print("%d records written to %s in %.1f s" % (args.count, args.out, time.monotonic() - started),
          file=sys.stderr)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# Writes helvetica_widths.h from helvetica-widths.tsv beside it: the Adobe widths of Helvetica and
# Helvetica-Bold for the codes 32 to 126. Run it again whenever the table file changes.
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
rows = []
with open(os.path.join(here, "helvetica-widths.tsv"), encoding="utf-8") as table:
    for line in table:
        if line.startswith("#") or not line.strip():
            continue
        code, _char, regular, bold = line.rstrip("\n").split("\t")
        rows.append((int(code), int(regular), int(bold)))
if [code for code, _, _ in rows] != list(range(32, 127)):
    sys.exit("helvetica-widths.tsv must hold the codes 32 to 126 in order")

out = [
    "// Generated from helvetica-widths.tsv by gen_helvetica_widths.py; do not edit.",
    "// Advance widths in 1/1000 em of Helvetica and Helvetica-Bold for the codes 32 to 126, taken",
    "// from Adobe's Core 14 AFM files (Copyright (c) 1985, 1987, 1989, 1990, 1997 Adobe Systems",
    "// Incorporated. All Rights Reserved. Helvetica is a trademark of Linotype-Hell AG and/or its",
    "// subsidiaries). Source, extraction and permission notice: helvetica-widths.tsv.",
    "#pragma once",
    "#include <cstdint>",
    "",
    "constexpr int helvetica_first_code = 32;",
    "constexpr int helvetica_last_code = 126;",
    "",
    "// {regular, bold} for code helvetica_first_code + index",
    "inline constexpr uint16_t helvetica_ascii_widths[][2] = {",
]
for code, regular, bold in rows:
    shown = "space" if code == 32 else chr(code)
    if shown == "\\":
        shown = "backslash"
    out.append("    {%d, %d},  // %d %s" % (regular, bold, code, shown))
out.append("};")
with open(os.path.join(here, "helvetica_widths.h"), "w", encoding="utf-8") as header:
    header.write("\n".join(out) + "\n")

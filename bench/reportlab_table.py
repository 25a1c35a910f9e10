#!/usr/bin/env python3
# The reference for the inventory benchmark: ReportLab draws the same rows as a simple table on
# A4 pages (a header row, eight columns, a new page at the bottom margin) and saves the file.
"""Usage: python3 bench/reportlab_table.py ROWS.tsv OUT.pdf [RUNS]"""
import statistics
import sys
import time

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

COLUMNS = [("Standort", 40, 60, False), ("Künstler", 100, 108, False), ("Album", 208, 128, False),
           ("Jahr", 336, 30, True), ("Zustand", 366, 38, False), ("Kauf", 404, 53, True),
           ("Wert", 457, 54, True), ("Wert vom", 511, 44, True)]


def draw(rows, out):
    c = canvas.Canvas(out, pagesize=A4, pageCompression=0, invariant=1)

    def header(y):
        c.setFillGray(0.92)
        c.rect(40, y - 4, 515, 15, stroke=0, fill=1)
        c.setFillGray(0)
        c.setFont("Helvetica-Bold", 8.5)
        for caption, x, width, right in COLUMNS:
            if right:
                c.drawRightString(x + width - 4, y, caption)
            else:
                c.drawString(x + 2, y, caption)
        return y - 19

    y = header(790)
    for row in rows:
        if y - 13 < 72:
            c.showPage()
            y = header(790)
        c.setFont("Helvetica", 8.5)
        regal, fach, position, kuenstler, album, jahr, zustand, kauf, wert, stand = row
        cells = ["Fach %s #%s" % (fach, position), kuenstler, album, jahr, zustand, kauf, wert, stand]
        for (caption, x, width, right), text in zip(COLUMNS, cells):
            if right:
                c.drawRightString(x + width - 4, y, text)
            else:
                c.drawString(x + 2, y, text)
        y -= 12
    c.save()


def main():
    rows_path, out = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with open(rows_path, encoding="utf-8") as f:
        rows = [(line.rstrip("\n").split("\t") + [""] * 10)[:10] for line in f]
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        draw(rows, out)
        times.append((time.perf_counter() - started) * 1000)
    print("reportlab_ms %.3f" % statistics.median(times))


if __name__ == "__main__":
    main()

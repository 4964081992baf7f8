#!/usr/bin/python3
"""Writes the benchmark's grid with xlwt, for comparison with our own .xls writer.

Usage: xlwt_write.py OUT.xls ROWS RUNS
The cells follow the same formulas as bench_xls_export.cpp. Prints the median time of the
writing alone (cells and save, not making the values) as "xlwt_seconds <median>".
"""
import datetime
import statistics
import sys
import time

import xlwt

COLUMNS = 15


def make_rows(count):
    base = datetime.date(2019, 1, 1)
    rows = []
    for i in range(count):
        row = []
        for c in range(COLUMNS):
            kind = c % 5
            if kind == 0:
                row.append(i * 15 + c)
            elif kind == 1:
                row.append((i * 7919 + c * 104729) % 10000000 / 100.0)
            elif kind == 2:
                row.append("Банк %d" % ((i + c) % 500))
            elif kind == 3:
                row.append("Трейдер %d %d" % (i % 1000, c))
            else:
                row.append(base + datetime.timedelta(days=(i + c) % 3650))
        rows.append(row)
    return rows


def write(path, rows):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Лист1")
    header = xlwt.easyxf("font: bold on; align: horiz center")
    styles = [
        xlwt.easyxf(num_format_str="#,##0;-#,##0"),
        xlwt.easyxf(num_format_str="#,##0.00;-#,##0.00"),
        xlwt.easyxf(),
        xlwt.easyxf(),
        xlwt.easyxf(num_format_str="dd.mm.yyyy"),
    ]
    for c in range(COLUMNS):
        sheet.write(0, c, "Столбец %d" % (c + 1), header)
    for r, row in enumerate(rows, start=1):
        for c, value in enumerate(row):
            sheet.write(r, c, value, styles[c % 5])
    book.save(path)


def main():
    path, count, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rows = make_rows(count)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        write(path, rows)
        times.append(time.perf_counter() - start)
    print("xlwt_seconds %.6f" % statistics.median(times))


if __name__ == "__main__":
    main()

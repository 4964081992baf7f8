#!/usr/bin/python3
"""Reads an .xls workbook with xlrd and prints it as JSON, for the export tests.

Usage: read_xls.py FILE [--ends N]
With --ends N only the first N and the last N rows of each sheet are listed.
Each cell is [type, value, format, bold, fill]: type is xlrd's name for the cell type
("text", "number", "date", "empty", "blank", ...), value as read (dates as ISO text),
format the number format string, bold the font's weight flag, fill the background RGB.
"""
import json
import sys

import xlrd

TYPES = {
    xlrd.XL_CELL_EMPTY: "empty",
    xlrd.XL_CELL_TEXT: "text",
    xlrd.XL_CELL_NUMBER: "number",
    xlrd.XL_CELL_DATE: "date",
    xlrd.XL_CELL_BOOLEAN: "boolean",
    xlrd.XL_CELL_ERROR: "error",
    xlrd.XL_CELL_BLANK: "blank",
}


def cell_json(book, cell):
    xf = book.xf_list[cell.xf_index]
    fmt = book.format_map[xf.format_key].format_str
    font = book.font_list[xf.font_index]
    fill = None
    if xf.background.fill_pattern == 1:
        rgb = book.colour_map.get(xf.background.pattern_colour_index)
        fill = list(rgb) if rgb else None
    value = cell.value
    if cell.ctype == xlrd.XL_CELL_DATE:
        t = xlrd.xldate_as_tuple(value, book.datemode)
        if t[0] == 0:
            value = "%02d:%02d:%02d" % t[3:]
        elif t[3:] == (0, 0, 0):
            value = "%04d-%02d-%02d" % t[:3]
        else:
            value = "%04d-%02d-%02dT%02d:%02d:%02d" % t
    return [TYPES.get(cell.ctype, str(cell.ctype)), value, fmt, bool(font.bold), fill]


def main():
    path = sys.argv[1]
    ends = None
    if "--ends" in sys.argv:
        ends = int(sys.argv[sys.argv.index("--ends") + 1])
    book = xlrd.open_workbook(path, formatting_info=True)
    sheets = []
    for sheet in book.sheets():
        if ends is None or sheet.nrows <= 2 * ends:
            wanted = range(sheet.nrows)
        else:
            wanted = list(range(ends)) + list(range(sheet.nrows - ends, sheet.nrows))
        rows = {}
        for r in wanted:
            rows[str(r)] = [cell_json(book, sheet.cell(r, c)) for c in range(sheet.ncols)]
        sheets.append({
            "name": sheet.name,
            "nrows": sheet.nrows,
            "ncols": sheet.ncols,
            "merged": [list(m) for m in sheet.merged_cells],  # rlo, rhi, clo, chi (exclusive)
            "frozen_rows": sheet.horz_split_pos if sheet.panes_are_frozen else 0,
            "widths": [sheet.colinfo_map[c].width if c in sheet.colinfo_map else None
                       for c in range(sheet.ncols)],
            "rows": rows,
        })
    json.dump({"datemode": book.datemode, "sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()

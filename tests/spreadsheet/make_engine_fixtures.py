#!/usr/bin/python3
"""Writes the workbooks that every engine is run on, with openpyxl, into OUTDIR; the tests turn
them into .xls and .ods with LibreOffice itself.

    make_engine_fixtures.py OUTDIR SERIAL_1900,... SERIAL_1904,...

book.xlsx        worksheets "第1周" and "第2周", A1 holding text
dates.xlsx       worksheet "dates": A1, A2, ... the 1900-system serials under a date format
dates1904.xlsx   the same for the 1904-system serials, in a 1904-based workbook
"""

import os
import sys

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904


def dates(path, serials, epoch=None):
    book = openpyxl.Workbook()
    if epoch is not None:
        book.epoch = epoch
    sheet = book.active
    sheet.title = "dates"
    for row, serial in enumerate(serials, start=1):
        cell = sheet.cell(row=row, column=1, value=float(serial))
        cell.number_format = "yyyy-mm-dd hh:mm:ss"
    book.save(path)


def main(outdir, serials_1900, serials_1904):
    os.makedirs(outdir, exist_ok=True)
    book = openpyxl.Workbook()
    for index in range(2):
        sheet = book.active if index == 0 else book.create_sheet()
        sheet.title = f"第{index + 1}周"
        sheet["A1"] = "周"
    book.save(os.path.join(outdir, "book.xlsx"))
    dates(os.path.join(outdir, "dates.xlsx"), serials_1900.split(","))
    dates(os.path.join(outdir, "dates1904.xlsx"), serials_1904.split(","), CALENDAR_MAC_1904)


if __name__ == "__main__":
    main(*sys.argv[1:4])

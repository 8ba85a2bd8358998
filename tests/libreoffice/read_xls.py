#!/usr/bin/python3
"""Prints every cell of an .xls workbook as read by xlrd, one line per non-empty cell:

    <sheet>!<row>,<column><TAB><type><TAB><value>

rows and columns counted from 1; type one of text, number, date, boolean, error. The first
line is "biff <version>". With a fourth argument "<sheet>!<row>,<column>", only that cell.
"""

import sys

import xlrd

TYPES = {xlrd.XL_CELL_TEXT: 'text', xlrd.XL_CELL_NUMBER: 'number', xlrd.XL_CELL_DATE: 'date',
         xlrd.XL_CELL_BOOLEAN: 'boolean', xlrd.XL_CELL_ERROR: 'error'}

book = xlrd.open_workbook(sys.argv[1])
out = sys.stdout
out.write('biff %d\n' % book.biff_version)

def cells():
    if len(sys.argv) > 2:
        name, place = sys.argv[2].rsplit('!', 1)
        row, column = (int(n) - 1 for n in place.split(','))
        yield book.sheet_by_name(name), row, column
        return
    for sheet in book.sheets():
        for row in range(sheet.nrows):
            for column in range(sheet.ncols):
                yield sheet, row, column


for sheet, row, column in cells():
    cell = sheet.cell(row, column)
    if cell.ctype not in TYPES:
        continue
    value = cell.value
    if cell.ctype == xlrd.XL_CELL_ERROR:
        value = xlrd.error_text_from_code.get(value, value)
    elif cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
        value = repr(value)
    elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
        value = 'TRUE' if value else 'FALSE'
    out.write('%s!%d,%d\t%s\t%s\n' % (sheet.name, row + 1, column + 1, TYPES[cell.ctype], value))

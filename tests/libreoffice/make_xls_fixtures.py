#!/usr/bin/python3
"""Writes the small workbooks of the LibreOffice engine tests as .xlsx into OUTDIR; the tests
turn them into .xls with LibreOffice itself.

    make_xls_fixtures.py OUTDIR
"""

import datetime
import os
import sys

import xlsxwriter


def write(path, sheets):
    """sheets: (name, [(cell, kind, value, result)]) with kind text, number, formula, date,
    boolean."""
    workbook = xlsxwriter.Workbook(path)
    date_format = workbook.add_format({'num_format': 'yyyy-mm-dd hh:mm'})
    for name, cells in sheets:
        sheet = workbook.add_worksheet(name)
        for cell, kind, value, result in cells:
            if kind == 'text':
                sheet.write_string(cell, value)
            elif kind == 'number':
                sheet.write_number(cell, value)
            elif kind == 'formula':
                sheet.write_formula(cell, value, None, result)
            elif kind == 'date':
                sheet.write_datetime(cell, value, date_format)
            elif kind == 'boolean':
                sheet.write_boolean(cell, value)
    workbook.close()


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    neighbours = [('A1', 'text', '不动', None), ('C3', 'number', 7, None)]
    write(os.path.join(outdir, 'edits.xlsx'), [
        ('一', [('B2', 'text', 'Hello 世界 hello', None)] + neighbours),
        ('二', [('B2', 'text', '甲乙丙', None)] + neighbours),
        ('三', [('B2', 'number', 12.5, None)] + neighbours),
    ])
    write(os.path.join(outdir, 'values.xlsx'), [
        ('formula', [('A1', 'formula', '=2*3+0.5', 6.5)]),
        ('date', [('A1', 'date', datetime.datetime(2024, 3, 5, 6, 30), None)]),
        ('boolean', [('A1', 'boolean', True, None)]),
        ('汉字', [('A1', 'text', '汉字テスト', None)]),
    ])
    write(os.path.join(outdir, 'error.xlsx'), [
        ('ok', [('A1', 'text', 'a', None)]),
        ('bad', [('A1', 'formula', '=NA()', '#N/A')]),
        ('after', [('A1', 'text', 'c', None)]),
    ])


if __name__ == '__main__':
    main(sys.argv[1])

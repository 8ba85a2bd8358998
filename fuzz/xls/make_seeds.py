#!/usr/bin/python3
"""Writes the seed corpus of the .xls fuzz target with xlwt: small BIFF8 workbooks that reach
the engine's paths (shared strings, numbers as RK and NUMBER, blank runs as MULBLANK, formulas
with text results, protected and hidden worksheets, several worksheets); and with LibreOffice,
which writes formulas' cached results, a text result that goes on over CONTINUE records.
Run: /usr/bin/python3 fuzz/xls/make_seeds.py"""
import os
import shutil
import subprocess
import tempfile

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))


def save(name, fill):
    book = xlwt.Workbook(encoding='utf-8')
    fill(book)
    os.makedirs(os.path.join(HERE, 'corpus'), exist_ok=True)
    book.save(os.path.join(HERE, 'corpus', name))


def plain(book):
    sheet = book.add_sheet('一')
    sheet.write(0, 0, 'Hello 世界')
    sheet.write(6, 2, 12.5)
    sheet.write(6, 3, 7)


def blanks(book):
    filled = xlwt.easyxf('pattern: pattern solid, fore_colour yellow;')
    for name in ('a', 'b'):
        sheet = book.add_sheet(name)
        for c in range(6):
            sheet.write(6, c, None, filled)
        sheet.write(0, 3, 'x')


def formulas(book):
    sheet = book.add_sheet('f')
    sheet.write(0, 0, 3)
    sheet.write(6, 2, xlwt.Formula('A1*2'))
    sheet.write(1, 0, xlwt.Formula('"a"&"b"'))


def guarded(book):
    sheet = book.add_sheet('p')
    sheet.protect = True
    sheet.write(0, 0, 'locked')
    sheet.write(6, 2, 'open', xlwt.easyxf('protection: cell_locked false;'))
    hidden = book.add_sheet('h')
    hidden.visibility = 1
    hidden.write(60, 0, 'far')


def many_rows(book):
    sheet = book.add_sheet('rows')
    for r in range(0, 90, 3):
        sheet.write(r, 1, f'r{r}')


def text_results():
    """A1 holds a formula whose cached text (8400 bytes) needs a STRING and a CONTINUE."""
    import openpyxl
    if shutil.which('soffice') is None:
        return
    with tempfile.TemporaryDirectory() as folder:
        book = openpyxl.Workbook()
        book.active['A1'] = '=REPT("长",4200)'
        book.active['A2'] = '="ab"&"c"'
        book.active['C7'] = 1
        book.save(os.path.join(folder, 'text_results.xlsx'))
        subprocess.run(['soffice', f'-env:UserInstallation=file://{folder}/profile', '--headless',
                        '--convert-to', 'xls', '--outdir', os.path.join(HERE, 'corpus'),
                        os.path.join(folder, 'text_results.xlsx')], check=True,
                       capture_output=True)


save('plain.xls', plain)
save('blanks.xls', blanks)
save('formulas.xls', formulas)
save('guarded.xls', guarded)
save('many_rows.xls', many_rows)
text_results()

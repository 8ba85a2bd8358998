#!/usr/bin/python3
"""Runs everysheet-cli with the native engine on copies of the corpus's .xls files (a count-up
into C7, then a prepend into A1) and compares, with xlrd, every worksheet before and after:
the same worksheets in the same order, the same values outside the two cells, the right texts
in them; and every stream of the compound file other than Workbook byte for byte.

    corpus_check.py EVERYSHEET_CLI CORPUS_DIR WORK_DIR
"""

import os
import shutil
import subprocess
import sys

import xlrd
from xlrd import compdoc

REFUSED = {
    'poi-password.xls': '已加密',
    'poi-testEXCEL_95.xls': 'Excel 5.0/95',
}


def cells(path):
    book = xlrd.open_workbook(path, formatting_info=False, on_demand=False)
    sheets = []
    for sheet in book.sheets():
        values = {}
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype != xlrd.XL_CELL_EMPTY and cell.ctype != xlrd.XL_CELL_BLANK:
                    values[(r, c)] = (cell.ctype, cell.value)
        sheets.append((sheet.name, values))
    kinds = [(s.name, book._sheet_visibility[i]) for i, s in enumerate(book.sheets())]
    return sheets, kinds, book.sheet_names()


def streams(path):
    doc = compdoc.CompDoc(open(path, 'rb').read())
    out = {}
    for entry in doc.dirlist:
        if entry.etype == 2 and entry.name != 'Workbook':
            out[entry.name] = doc.get_named_stream(entry.name)
    return out


def run(cli, path, *args):
    return subprocess.run([cli, '--engine', 'native', '--quiet', *args, path],
                          capture_output=True, text=True)


def main(cli, corpus, work):
    failures = []
    os.makedirs(work, exist_ok=True)
    for name in sorted(os.listdir(corpus)):
        if not name.endswith('.xls'):
            continue
        source = os.path.join(corpus, name)
        if open(source, 'rb').read(8) != b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1':
            continue
        path = os.path.join(work, name)
        shutil.copyfile(source, path)
        done = run(cli, path, '--operation', 'count-up', '--param1', '第%d周', '--param2', '1',
                   '--cell', 'C7')
        if name in REFUSED:
            if done.returncode == 0 or REFUSED[name] not in done.stderr:
                failures.append(f'{name}: expected a refusal, got {done.returncode} {done.stderr}')
            if open(path, 'rb').read() != open(source, 'rb').read():
                failures.append(f'{name}: changed although refused')
            continue
        if done.returncode != 0:
            failures.append(f'{name}: count-up failed: {done.stderr.strip()}')
            continue
        before, _, _ = cells(source)
        first = {}
        for sheet_name, values in before:
            first[sheet_name] = values.get((0, 0))
        done = run(cli, path, '--operation', 'prepend', '--param1', '前', '--cell', 'A1')
        if done.returncode != 0:
            failures.append(f'{name}: prepend failed: {done.stderr.strip()}')
            continue
        after, _, _ = cells(path)
        if [s for s, _ in before] != [s for s, _ in after]:
            failures.append(f'{name}: worksheets {[s for s, _ in before]} became '
                            f'{[s for s, _ in after]}')
            continue
        for k, ((sheet_name, old), (_, new)) in enumerate(zip(before, after)):
            want_c7 = (xlrd.XL_CELL_TEXT, f'第{k + 1}周')
            if new.get((6, 2)) != want_c7:
                failures.append(f'{name} {sheet_name}: C7 is {new.get((6, 2))}')
            a1 = old.get((0, 0))
            a1_text = '' if a1 is None else a1[1] if a1[0] == xlrd.XL_CELL_TEXT else None
            if a1_text is not None and new.get((0, 0)) != (xlrd.XL_CELL_TEXT, '前' + a1_text):
                failures.append(f'{name} {sheet_name}: A1 is {new.get((0, 0))}, was {a1}')
            for key in set(old) | set(new):
                if key in ((6, 2), (0, 0)):
                    continue
                if old.get(key) != new.get(key):
                    failures.append(f'{name} {sheet_name} {key}: {old.get(key)} -> {new.get(key)}')
                    break
        if streams(source) != streams(path):
            failures.append(f'{name}: another stream changed')
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))

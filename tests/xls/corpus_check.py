#!/usr/bin/python3
"""Runs everysheet-cli with the native engine on copies of the corpus's .xls files (a count-up
into C7, then a prepend into A1) and compares, with xlrd, every worksheet before and after:
the same worksheets in the same order, the same values outside the two cells, the right texts
in them; and every stream of the compound file other than Workbook byte for byte.

    corpus_check.py EVERYSHEET_CLI CORPUS_DIR WORK_DIR
"""

import os
import csv
import shutil
import struct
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


CELLS = {0x0006, 0x00BD, 0x00BE, 0x00D6, 0x00FD, 0x0201, 0x0203, 0x0204, 0x0205, 0x027E}


def structure_problems(path):
    """What does not point where it should in the Workbook stream: BOUNDSHEET8 positions,
    INDEX entries, the DBCELL of every block of rows, EXTSST positions."""
    data = compdoc.CompDoc(open(path, 'rb').read()).get_named_stream('Workbook')
    records, pos = {}, 0
    order = []
    while pos + 4 <= len(data):
        kind, length = struct.unpack_from('<HH', data, pos)
        records[pos] = (kind, data[pos + 4:pos + 4 + length])
        order.append(pos)
        pos += 4 + length
    problems = []
    sst_records = set()
    in_sst = False
    for at in order:
        kind, body = records[at]
        if kind == 0x00FC or (in_sst and kind == 0x003C):
            sst_records.add(at)
            in_sst = True
        else:
            in_sst = False
        if kind == 0x0085 and records.get(struct.unpack_from('<I', body)[0], (0,))[0] != 0x0809:
            problems.append(f'BOUNDSHEET8 at {at} points at no BOF')
        if kind == 0x00FF:
            for k in range(2, len(body) - 7, 8):
                ib, cb = struct.unpack_from('<IH', body, k)
                if ib - cb not in sst_records:
                    problems.append(f'EXTSST entry {k // 8} points outside the SST')
        if kind == 0x000A:
            break
    # Each substream: its INDEX and its blocks of rows.
    depth, index, dbcells, block = 0, None, [], []
    for at in order:
        kind, body = records[at]
        if kind == 0x0809:
            depth += 1
            if depth == 1:
                index, dbcells, block = None, [], []
            continue
        if kind == 0x000A:
            depth -= 1
            if depth == 0 and index is not None:
                entries = [struct.unpack_from('<I', index, k)[0]
                           for k in range(16, len(index) - 3, 4)]
                if entries != dbcells:
                    problems.append(f'INDEX {entries[:4]} but DBCELLs at {dbcells[:4]}')
                default_width = struct.unpack_from('<I', index, 12)[0]
                if default_width and records.get(default_width, (0,))[0] != 0x0055:
                    problems.append('INDEX points at no DEFCOLWIDTH')
            continue
        if depth != 1:
            continue
        if kind == 0x020B:
            index = body
        if kind != 0x00D7:
            block.append((kind, at, body))
            continue
        dbcells.append(at)
        rows = [(p, struct.unpack_from('<H', b)[0], len(b)) for k, p, b in block if k == 0x0208]
        cells = [(p, struct.unpack_from('<H', b)[0]) for k, p, b in block if k in CELLS]
        block = []
        if not rows:
            continue
        want = [at - rows[0][0]]
        previous = rows[0][0] + 4 + rows[0][2]
        for _, row, _ in rows:
            first = next((p for p, r in cells if r >= row), at)
            want.append(first - previous)
            previous = first
        got = [struct.unpack_from('<I', body)[0]] + [
            struct.unpack_from('<H', body, 4 + 2 * k)[0] for k in range((len(body) - 4) // 2)]
        if want != got:
            problems.append(f'DBCELL at {at}: {got[:6]}, should be {want[:6]}')
    return problems


def sheet_kinds(path):
    """Every BOUNDSHEET8 entry: name bytes, visibility and type (worksheet, chart, macro…)."""
    data = compdoc.CompDoc(open(path, 'rb').read()).get_named_stream('Workbook')
    pos, kinds = 0, []
    while pos + 4 <= len(data):
        kind, length = struct.unpack_from('<HH', data, pos)
        if kind == 0x0085:
            kinds.append(data[pos + 8:pos + 4 + length] + data[pos + 8:pos + 10])
        if kind == 0x000A:
            break
        pos += 4 + length
    return kinds


def formula_exports(paths, out_dir):
    """LibreOffice's CSV export with formulas of every worksheet of each file, in one run:
    {path: {sheet: rows}}; {} when LibreOffice is not installed."""
    if not shutil.which('soffice') or not paths:
        return {}
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'cli'))
    import workbook_checks as checks
    os.makedirs(out_dir, exist_ok=True)
    checks._run_soffice(['--convert-to',
                         'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,true,'
                         'false,-1', '--outdir', out_dir] + list(paths), 600)
    result = {}
    for path in paths:
        stem = os.path.splitext(os.path.basename(path))[0]
        sheets = {}
        for name in sorted(os.listdir(out_dir)):
            if name.startswith(stem + '-') and name.endswith('.csv'):
                with open(os.path.join(out_dir, name), newline='', encoding='utf-8') as f:
                    sheets[name[len(stem) + 1:-4]] = list(csv.reader(f))
        result[path] = sheets
    return result


def run(cli, path, *args):
    return subprocess.run([cli, '--engine', 'native', '--quiet', *args, path],
                          capture_output=True, text=True)


def main(cli, corpus, work):
    failures = []
    edited = []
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
        if not structure_problems(source):
            failures += [f'{name}: {p}' for p in structure_problems(path)[:3]]
        if streams(source) != streams(path):
            failures.append(f'{name}: another stream changed')
        if sheet_kinds(source) != sheet_kinds(path):
            failures.append(f'{name}: the sheets\' kinds or visibility changed')
        original = os.path.join(work, 'original', name)
        os.makedirs(os.path.dirname(original), exist_ok=True)
        shutil.copyfile(source, original)
        edited.append((original, path))
    # LibreOffice's view, formulas included: the same everywhere but C7 and A1.
    before = formula_exports([a for a, _ in edited], os.path.join(work, 'csv-before'))
    after = formula_exports([b for _, b in edited], os.path.join(work, 'csv-after'))
    for source, path in edited if before else []:
        old, new = before[source], after[path]
        if sorted(old) != sorted(new):
            failures.append(f'{path}: LibreOffice sees sheets {sorted(old)} -> {sorted(new)}')
            continue
        for sheet in old:
            a, b = old[sheet], new[sheet]
            for r in range(max(len(a), len(b))):
                ra = a[r] if r < len(a) else []
                rb = b[r] if r < len(b) else []
                for c in range(max(len(ra), len(rb))):
                    if (r, c) in ((6, 2), (0, 0)):
                        continue
                    va = ra[c] if c < len(ra) else ''
                    vb = rb[c] if c < len(rb) else ''
                    if va != vb:
                        failures.append(f'{os.path.basename(path)} {sheet} {(r, c)}: {va!r} -> '
                                        f'{vb!r} in LibreOffice')
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))

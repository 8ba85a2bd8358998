"""How the .xls tests look at a workbook before and after a run: its worksheets' values as xlrd
reads them, and its worksheets as LibreOffice's CSV export with formulas shows them; and what
differs between two such views outside the cells that were meant to change."""

import csv
import os
import struct
import sys

import xlrd
from xlrd import compdoc

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'cli'))
import workbook_checks as checks  # noqa: E402

# LibreOffice's CSV filter: UTF-8, every sheet to a file of its own, formulas rather than results.
FORMULA_CSV = ('csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,true,false,-1')


def values(path):
    """[(worksheet name, {(row, column): (xlrd cell type, value)})] in workbook order; empty and
    blank cells left out. xlrd lists worksheets only: chart sheets are not among them."""
    book = xlrd.open_workbook(path)
    out = []
    for sheet in book.sheets():
        cells = {}
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    cells[(r, c)] = (cell.ctype, cell.value)
        out.append((sheet.name, cells))
    return out


def formula_csv(paths, out_dir, timeout=600):
    """Every sheet of each file in |paths| as LibreOffice shows it with formulas, in one run of
    LibreOffice: {path: {sheet: rows}}."""
    if not paths:
        return {}
    os.makedirs(out_dir, exist_ok=True)
    checks._run_soffice(['--convert-to', FORMULA_CSV, '--outdir', out_dir] + list(paths), timeout)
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


def value_changes(before, after, changed, limit=3):
    """What differs between two views from values(): the worksheets, and every cell but those
    in |changed| ({(sheet, row, column): text the cell must now hold, or None when it is not
    looked at}). At most |limit| differences a worksheet."""
    names_before, names_after = [s for s, _ in before], [s for s, _ in after]
    if names_before != names_after:
        return [f'worksheets {names_before} became {names_after}']
    problems = []
    for (sheet, old), (_, new) in zip(before, after):
        found = []
        for key in sorted(set(old) | set(new) | {(r, c) for s, r, c in changed if s == sheet}):
            if (sheet, *key) in changed:
                want = changed[(sheet, *key)]
                if want is not None and new.get(key) != (xlrd.XL_CELL_TEXT, want):
                    found.append(f'{sheet} {key}: {new.get(key)!r}, should be {want!r}')
            elif old.get(key) != new.get(key):
                found.append(f'{sheet} {key}: {old.get(key)!r} -> {new.get(key)!r}')
        problems += found[:limit]
    return problems


def _grid_cell(rows, row, column):
    if row >= len(rows) or column >= len(rows[row]):
        return ''
    return rows[row][column]


def csv_changes(before, after, changed, limit=3):
    """What differs between two views from formula_csv() of one file: the sheets, and every cell
    but those in |changed| (as for value_changes)."""
    if sorted(before) != sorted(after):
        return [f'LibreOffice sees sheets {sorted(before)} -> {sorted(after)}']
    problems = []
    for sheet, rows in before.items():
        new_rows = after[sheet]
        found = []
        for r in range(max(len(rows), len(new_rows))):
            width = max(len(rows[r]) if r < len(rows) else 0,
                        len(new_rows[r]) if r < len(new_rows) else 0)
            for c in range(width):
                if (sheet, r, c) in changed:
                    want = changed[(sheet, r, c)]
                    if want is None:
                        continue
                else:
                    want = _grid_cell(rows, r, c)
                if _grid_cell(new_rows, r, c) != want:
                    found.append(f'{sheet} {(r, c)}: {_grid_cell(new_rows, r, c)!r}, should be '
                                 f'{want!r} in LibreOffice')
        problems += found[:limit]
    return problems


CELLS = {0x0006, 0x00BD, 0x00BE, 0x00D6, 0x00FD, 0x0201, 0x0203, 0x0204, 0x0205, 0x027E}


def structure_problems(path):
    """What does not point where it should in the Workbook stream: BOUNDSHEET8 positions,
    INDEX entries, the DBCELL of every block of rows, EXTSST positions; and CONTINUE records
    left behind a cell record, as when a formula's text result went but not all of it."""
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
    depth, index, dbcells, block, previous = 0, None, [], [], None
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
        if kind == 0x003C and previous in CELLS - {0x0006}:
            problems.append(f'CONTINUE at {at} follows a cell record')
        previous = kind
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


def string_results(path):
    """For each worksheet, in BOUNDSHEET8 order: how many STRING records (formulas' text
    results) it holds, and how many CONTINUE records carry them on."""
    data = compdoc.CompDoc(open(path, 'rb').read()).get_named_stream('Workbook')
    bofs, pos = [], 0
    while pos + 4 <= len(data):
        kind, length = struct.unpack_from('<HH', data, pos)
        if kind == 0x0085 and data[pos + 9] == 0:
            bofs.append(struct.unpack_from('<I', data, pos + 4)[0])
        if kind == 0x000A:
            break
        pos += 4 + length
    counts = []
    for pos in bofs:
        strings = continues = depth = 0
        previous = None
        while pos + 4 <= len(data):
            kind, length = struct.unpack_from('<HH', data, pos)
            pos += 4 + length
            depth += kind == 0x0809
            depth -= kind == 0x000A
            if depth == 0:
                break
            if depth == 1 and kind == 0x0207:
                strings += 1
            if depth == 1 and kind == 0x003C and previous == 0x0207:
                continues += 1
                continue
            previous = kind
        counts.append((strings, continues))
    return counts


def recalc_engine(path):
    """What RECALCID says last calculated the workbook (its dwBuild; 0 asks for a full
    recalculation on load), and whether any sheet holds a formula: (engine or None, bool)."""
    data = compdoc.CompDoc(open(path, 'rb').read()).get_named_stream('Workbook')
    engine, formulas, pos, in_globals = None, False, 0, True
    while pos + 4 <= len(data):
        kind, length = struct.unpack_from('<HH', data, pos)
        if in_globals and kind == 0x01C1 and length >= 8:
            engine = struct.unpack_from('<I', data, pos + 8)[0]
        in_globals = in_globals and kind != 0x000A
        formulas = formulas or kind == 0x0006
        pos += 4 + length
    return engine, formulas

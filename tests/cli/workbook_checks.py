"""What the end-to-end tests check a workbook with: its zip entries as stored, its cells as
openpyxl reads them, and whether LibreOffice opens it."""

import hashlib
import os
import posixpath
import shutil
import signal
import struct
import subprocess
import tempfile
import xml.etree.ElementTree as ET
import zipfile

import openpyxl

REL_NS = '{http://schemas.openxmlformats.org/package/2006/relationships}'
OFFICE_DOCUMENT = '/officeDocument'
WORKSHEET = '/worksheet'
SHARED_STRINGS = '/sharedStrings'
CALC_CHAIN = '/calcChain'


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def zip_tool_faults(path):
    """What unzip, Python's zipfile and libzip's tools find wrong with the package at |path|:
    [] when each reads it, its headers agree and every entry matches its CRC."""
    faults = []
    checks = [('unzip -t', ['unzip', '-tqq', path]),
              ('ziptool -c', ['ziptool', '-c', path, 'get_num_entries', '0']),
              ('zipcmp -t', ['zipcmp', '-tq', path, path])]
    for name, command in checks:
        if shutil.which(command[0]) is None:
            faults.append(f'{name}: {command[0]} is not installed')
            continue
        result = subprocess.run(command, capture_output=True, text=True, errors='replace')
        if result.returncode != 0:
            faults.append(f'{name}: {(result.stdout + result.stderr).strip()}')
    try:
        with zipfile.ZipFile(path) as package:
            bad = package.testzip()
            if bad is not None:
                faults.append(f'zipfile: {bad} does not match its CRC')
    except (zipfile.BadZipFile, OSError) as error:
        faults.append(f'zipfile: {error}')
    return faults


def raw_entries(path):
    """Every entry as stored: (name, method, crc, compressed bytes), in the file's order."""
    entries = []
    with zipfile.ZipFile(path) as package, open(path, 'rb') as f:
        for info in package.infolist():
            f.seek(info.header_offset)
            header = f.read(30)
            name_length, extra_length = struct.unpack('<HH', header[26:30])
            f.seek(info.header_offset + 30 + name_length + extra_length)
            entries.append((info.filename, info.compress_type, info.CRC,
                            f.read(info.compress_size)))
    return entries


def _relationships(package, names, rels_name):
    real = names.get(rels_name)
    if real is None:
        return []
    root = ET.fromstring(package.read(real))
    return [(r.get('Type', ''), r.get('Target', ''), r.get('TargetMode'))
            for r in root.iter(REL_NS + 'Relationship')]


def _resolve(base_dir, target):
    if target.startswith('/'):
        return target.lstrip('/')
    return posixpath.normpath(posixpath.join(base_dir, target))


def parts_that_may_change(path):
    """The parts a run may rewrite: the workbook part and its relationships, the worksheets,
    the shared strings, the calculation chain and the content types. Names as stored."""
    with zipfile.ZipFile(path) as package:
        # Some writers store names with backslashes; relationships always use slashes.
        names = {info.filename.replace('\\', '/'): info.filename
                 for info in package.infolist()}
        may_change = {'[Content_Types].xml'}
        for kind, target, mode in _relationships(package, names, '_rels/.rels'):
            if not kind.endswith(OFFICE_DOCUMENT) or mode == 'External':
                continue
            workbook = _resolve('', target)
            directory, base = posixpath.split(workbook)
            workbook_rels = posixpath.join(directory, '_rels', base + '.rels')
            may_change |= {workbook, workbook_rels}
            for kind, target, mode in _relationships(package, names, workbook_rels):
                if mode != 'External' and kind.endswith((WORKSHEET, SHARED_STRINGS, CALC_CHAIN)):
                    may_change.add(_resolve(directory, target))
        return {names.get(name, name) for name in may_change}


def untouched_entry_faults(before, after):
    """Faults in |after| against |before| outside the parts a run may change: every other entry
    must be there, in the same order, with the same stored bytes. Returns a list of texts."""
    # A run may also add parts, such as a shared string table where there was none.
    may_change = parts_that_may_change(before) | parts_that_may_change(after)
    old = [e for e in raw_entries(before) if e[0] not in may_change]
    new = [e for e in raw_entries(after) if e[0] not in may_change]
    faults = []
    if [e[0] for e in old] != [e[0] for e in new]:
        faults.append(f'entries differ: {[e[0] for e in old]} -> {[e[0] for e in new]}')
    for o, n in zip(old, new):
        if o[0] == n[0] and o != n:
            faults.append(f'{o[0]} changed')
    return faults


def cells(path):
    """{worksheet title: {cell name: value}} for every worksheet (chart sheets left out)."""
    workbook = openpyxl.load_workbook(path)
    result = {}
    for sheet in workbook.worksheets:
        values = {}
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is not None:
                    values[cell.coordinate] = cell.value
        result[sheet.title] = values
    return result


def worksheet_titles(path):
    return [sheet.title for sheet in openpyxl.load_workbook(path).worksheets]


def soffice():
    return shutil.which('soffice')


def convert_to_csv(paths, out_dir, timeout=240):
    """Has LibreOffice write every worksheet of every file in |paths| as CSV into |out_dir|
    (NAME-SHEET.csv). Returns LibreOffice's output. Uses a profile of its own."""
    if not paths:
        return ''  # without files LibreOffice would wait for a document forever
    return _run_soffice(['--convert-to',
                         'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,'
                         'false,-1', '--outdir', out_dir] + list(paths), timeout)


def _run_soffice(arguments, timeout):
    """Runs LibreOffice headless with a throw-away profile; returns its output. On a timeout the
    whole process group goes (soffice starts soffice.bin, which would outlive a plain kill)."""
    with tempfile.TemporaryDirectory(prefix='everysheet-lo-') as profile:
        process = subprocess.Popen(
            [soffice(), f'-env:UserInstallation=file://{profile}', '--headless', '--norestore']
            + arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            start_new_session=True)
        try:
            output, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise
        if process.returncode != 0:
            raise RuntimeError(f'soffice {" ".join(arguments)} failed: {output}')
        return output


def convert_to(path, kind, out_dir, timeout=240):
    """Has LibreOffice convert |path| to format |kind| (such as "xls") into |out_dir|."""
    _run_soffice(['--convert-to', kind, '--outdir', out_dir, path], timeout)


def csv_cell(csv_path, row, column):
    """The text of one cell of a CSV file that LibreOffice wrote (row, column from 1)."""
    import csv
    with open(csv_path, newline='', encoding='utf-8') as f:
        rows = list(csv.reader(f))
    if row > len(rows) or column > len(rows[row - 1]):
        return ''
    return rows[row - 1][column - 1]


def listing(directory):
    return sorted(os.listdir(directory))

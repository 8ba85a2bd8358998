#!/usr/bin/python3
"""everysheet-cli on every file of the shared corpus of real workbooks: each file either edits
cleanly, which the independent readers confirm, or fails with a clear message and is left
exactly as it was.

Environment: EVERYSHEET_CLI, EVERYSHEET_WORK_DIR, EVERYSHEET_CORPUS_DIR.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import workbook_checks as checks  # noqa: E402

CLI = os.environ.get('EVERYSHEET_CLI', 'everysheet-cli')
WORK = os.path.abspath(os.environ.get('EVERYSHEET_WORK_DIR', 'cli-corpus'))
CORPUS = os.environ.get('EVERYSHEET_CORPUS_DIR', '')
NOTICE = '软件圆满完全您交给的任务！'
NOT_WORKBOOKS = {'README.md', 'MANIFEST.tsv'}

# Files that are broken or of a kind no engine edits: these must fail (when present).
MUST_FAIL = {
    'poi-protected_passtika.xlsx',  # encrypted package
    'poi-password.xls',  # encrypted BIFF8
    'calamine-too_small.xls',  # a text file
    'poi-clusterfuzz-testcase-minimized-XLSX2CSVFuzzer-5636439151607808.xlsx',  # truncated
    'poi-Simple.xlsb',  # binary workbook
}
# Office Open XML files of the corpus that must edit, not merely fail cleanly.
MUST_EDIT_PREFIXES = ('xlsxwriter-',)
MUST_EDIT = {'calamine-issue_530.xlsx', 'poi-SampleSS.strict.xlsx', 'poi-49273.xlsx',
             'poi-59746_NoRowNums.xlsx', 'poi-InlineStrings.xlsx', 'poi-SimpleMacro.xlsm',
             'poi-WithChartSheet.xlsx', 'poi-58325_db.xlsx'}

# The edit: a counter into a cell far enough down that most files have no cell there yet, so
# the run inserts rows and cells; a second pass appends to A1, reading whatever is there.
COUNT_UP = ['--operation', 'count-up', '--param1', 'es%d', '--param2', '1', '--cell', 'C30']
APPEND = ['--operation', 'append', '--param1', '!', '--cell', 'A1']


def is_zip(path):
    return zipfile.is_zipfile(path)


def is_ooxml(path):
    """An Office Open XML package, which the native engine edits entry by entry (an .ods, also
    a zip, goes through LibreOffice, which writes every entry anew)."""
    if not is_zip(path):
        return False
    with zipfile.ZipFile(path) as package:
        return any(n.replace('\\', '/') == '_rels/.rels' for n in package.namelist())


def openpyxl_reads(path):
    try:
        return checks.cells(path)
    except Exception:  # noqa: BLE001 - openpyxl cannot read some valid files (strict, etc.)
        return None


def run_one(name, arguments, tag):
    """Runs the program on a copy of corpus file |name|; returns what the test needs."""
    folder = os.path.join(WORK, tag, name)
    os.makedirs(folder)
    path = os.path.join(folder, name)
    shutil.copyfile(os.path.join(CORPUS, name), path)
    listing, digest = checks.listing(folder), checks.sha256(path)
    result = subprocess.run([CLI] + arguments + [path], capture_output=True, text=True,
                            timeout=180)
    return dict(name=name, path=path, folder=folder, result=result, listing=listing,
                digest=digest)


@unittest.skipUnless(CORPUS and os.path.isdir(CORPUS),
                     f'the corpus folder {CORPUS!r} is absent: corpus tests skipped')
class CorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        cls.names = sorted(n for n in os.listdir(CORPUS)
                           if n not in NOT_WORKBOOKS and os.path.isfile(os.path.join(CORPUS, n)))
        # LibreOffice runs take seconds each; run the files side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            cls.count_up = list(pool.map(lambda n: run_one(n, COUNT_UP, 'count-up'), cls.names))
            cls.append = list(pool.map(lambda n: run_one(n, APPEND, 'append'), cls.names))

    def check_clean_outcome(self, run):
        result, path = run['result'], run['path']
        self.assertNotIn(result.returncode, (2,), result.stderr)
        self.assertIn(result.returncode, (0, 1), result.stderr)
        self.assertEqual(checks.listing(run['folder']), run['listing'], 'no file left behind')
        if result.returncode == 0:
            self.assertEqual((result.stdout, result.stderr), (f'{path}: {NOTICE}\n', ''))
            return True
        prefix = f'everysheet-cli: {path}: '
        self.assertTrue(result.stderr.startswith(prefix), result.stderr)
        message = result.stderr[len(prefix):]
        self.assertTrue(message.endswith('\n') and '\n' not in message[:-1] and message.strip(),
                        result.stderr)
        self.assertNotIn('unexpected failure', message)
        self.assertEqual(checks.sha256(path), run['digest'], 'a failed run changes nothing')
        return False

    def test_every_file_edits_cleanly_or_fails_cleanly(self):
        for run in self.count_up + self.append:
            name = run['name']
            with self.subTest(file=name, operation=run['folder'].split(os.sep)[-2]):
                edited = self.check_clean_outcome(run)
                if name in MUST_FAIL:
                    self.assertFalse(edited, 'this file must be refused')
                if run in self.count_up and (name in MUST_EDIT or
                                             name.startswith(MUST_EDIT_PREFIXES)):
                    self.assertTrue(edited, run['result'].stderr)

    def test_edited_packages_keep_every_other_entry_and_read_back(self):
        for run in self.count_up:
            if run['result'].returncode != 0 or not is_ooxml(run['path']):
                continue
            name, path = run['name'], run['path']
            original = os.path.join(CORPUS, name)
            with self.subTest(file=name):
                self.assertEqual(checks.untouched_entry_faults(original, path), [])
                with open(path, 'rb') as f:
                    written_as_zip = f.read(4) == b'PK\x03\x04'  # not an .xls holding one
                if written_as_zip:
                    self.assertEqual(checks.zip_tool_faults(path), [])
                before, after = openpyxl_reads(original), openpyxl_reads(path)
                if before is None:
                    continue  # openpyxl cannot read this kind of file; LibreOffice checks it
                self.assertIsNotNone(after, 'openpyxl read the original but not the result')
                self.assertEqual(list(after), list(before))
                self.assertEqual([after[s].get('C30') for s in after],
                                 [f'es{k}' for k in range(1, len(after) + 1)])
                for sheet in before:
                    before[sheet].pop('C30', None)
                    after[sheet].pop('C30', None)
                self.assertEqual(after, before, 'no other cell changes')

    def test_appending_reads_the_old_text(self):
        for run in self.append:
            if run['result'].returncode != 0 or not is_zip(run['path']):
                continue
            before = openpyxl_reads(os.path.join(CORPUS, run['name']))
            after = openpyxl_reads(run['path'])
            if before is None:
                continue
            with self.subTest(file=run['name']):
                for sheet in before:
                    old = before[sheet].get('A1')
                    new = after[sheet].get('A1')
                    self.assertIsInstance(new, str)
                    self.assertTrue(new.endswith('!'), new)
                    if isinstance(old, str) and not old.startswith('='):
                        self.assertEqual(new, old + '!')
                    elif old is None:
                        self.assertEqual(new, '!')

    def test_legacy_workbooks_read_back_with_xlrd(self):
        import xlrd
        for run in self.count_up:
            if run['result'].returncode != 0 or is_zip(run['path']):
                continue
            with self.subTest(file=run['name']):
                book = xlrd.open_workbook(run['path'])
                values = [sheet.cell_value(29, 2) if sheet.nrows > 29 and sheet.ncols > 2 else ''
                          for sheet in book.sheets()]
                counted = [v for v in values if v]
                self.assertTrue(counted)
                self.assertEqual(counted, [f'es{k}' for k in range(1, len(counted) + 1)])

    @unittest.skipUnless(checks.soffice(), 'LibreOffice is not installed')
    def test_libreoffice_opens_every_edited_file(self):
        edited = [run for run in self.count_up if run['result'].returncode == 0]
        # One LibreOffice call per file kind: "x.xls" and "x.xlsx" would write the same CSVs.
        kinds = sorted({os.path.splitext(run['name'])[1] for run in edited})
        for kind in kinds:
            runs = [run for run in edited if run['name'].endswith(kind)]
            # LibreOffice itself cannot open some files (such as backslashes in entry names);
            # the results of those need not open either.
            originals = self.sheet_csvs([os.path.join(CORPUS, r['name']) for r in runs],
                                        'csv-original' + kind)
            results = self.sheet_csvs([run['path'] for run in runs], 'csv' + kind)
            for run in runs:
                stem = os.path.splitext(run['name'])[0]
                if not originals[1].get(stem):
                    continue
                with self.subTest(file=run['name']):
                    csvs = results[1].get(stem, [])
                    self.assertTrue(csvs, results[0])
                    self.assertIn('es1', [checks.csv_cell(path, 30, 3) for path in csvs])

    @staticmethod
    def sheet_csvs(paths, folder):
        """LibreOffice's log and {file stem: [CSV of each sheet]} for |paths|."""
        out = os.path.join(WORK, folder)
        log = checks.convert_to_csv(paths, out)
        written = os.listdir(out) if os.path.isdir(out) else []
        stems = [os.path.splitext(os.path.basename(path))[0] for path in paths]
        return log, {stem: [os.path.join(out, n) for n in written
                            if n.startswith(stem + '-') and n.endswith('.csv')]
                     for stem in stems}


if __name__ == '__main__':
    unittest.main(verbosity=2)

#!/usr/bin/python3
"""The native .xls engine on workbooks that LibreOffice and xlwt write at test time, with the
records the engine must split, move or insert: numbers in MULRK runs, a column of shared
formulas, a shared string table continued over many records, missing rows and blocks of rows,
a protected worksheet and an array formula; chart sheets between worksheets (Excel keeps
them, LibreOffice writes none: tests/xls/chart_sheets.py makes them) and formulas with text
results. After each run xlrd and LibreOffice's formula
export must show the written cell and everything else as before.

    features_test.py EVERYSHEET_CLI WORK_DIR
"""

import os
import shutil
import subprocess
import sys
import unittest

import openpyxl
import xlrd
from openpyxl.chart import BarChart, Reference
from openpyxl.styles import Protection

import chart_sheets
import xls_compare as compare
from xls_compare import checks

CLI = WORK = None
NOTICE = '软件圆满完全您交给的任务！'


def make_xls(folder, name, fill):
    """A workbook that openpyxl makes and LibreOffice saves as .xls."""
    book = openpyxl.Workbook()
    fill(book)
    xlsx = os.path.join(folder, name + '.xlsx')
    book.save(xlsx)
    checks.convert_to(xlsx, 'xls', folder)
    os.remove(xlsx)
    return os.path.join(folder, name + '.xls')


def fill_features(book):
    sheet = book.active
    sheet.title = '特性'
    for c in range(1, 7):
        sheet.cell(row=1, column=c, value=c * 10)  # one MULRK
    for r in range(3, 13):
        sheet.cell(row=r, column=1, value=r)
        sheet.cell(row=r, column=2, value=f'=A{r}*2')  # shared formula
    sheet['E3'] = '="a"&"b"'  # a text result, in a STRING record
    for r in range(1, 3001):
        sheet.cell(row=r, column=8, value=f'串{r:05d}长长长')  # an SST over many CONTINUEs
    sheet['D70'] = 'far'  # rows 13 to 69 missing
    second = book.create_sheet('二')
    second['A1'] = 1.5
    second['C3'] = 'c3'


def fill_guarded(book):
    protected = book.active
    protected.title = '保护'
    protected['A1'] = 'locked'
    protected['B1'] = 'open'
    protected['B1'].protection = Protection(locked=False)
    protected['C2'].protection = Protection(locked=False)
    protected.protection.sheet = True
    array = book.create_sheet('数组')
    for r in range(1, 4):
        array.cell(row=r, column=1, value=r)
    array['C1'] = '=A1:A3*10'
    array.formula_attributes['C1'] = {'t': 'array', 'ref': 'C1:C3'}


def fill_charted(book):
    """Six worksheets of formulas with text results (one longer than a record holds) and a
    reference to another worksheet, the third hidden; the first with a chart, which becomes
    the chart sheets."""
    for k in range(6):
        sheet = book.active if k == 0 else book.create_sheet()
        sheet.title = f'表{k + 1}'
        sheet['A1'] = f'标题{k + 1}'
        for r in range(2, 8):
            sheet.cell(row=r, column=1, value=r * k)
            sheet.cell(row=r, column=2, value=f'=A{r}&"个"')
        sheet['D2'] = '=IF(A2>3,"多","少")'
        sheet['D3'] = '=REPT("长",9000)'  # 18000 bytes: a STRING and two CONTINUEs
        sheet['D4'] = "='表1'!A1&\"!\""
    book['表3'].sheet_state = 'hidden'
    chart = BarChart()
    chart.add_data(Reference(book.active, min_col=1, min_row=2, max_row=7))
    book.active.add_chart(chart, 'F2')


def run(path, *args, engine=('--engine', 'native')):
    return subprocess.run([CLI, *engine, '--quiet', *args, path], capture_output=True, text=True)


def count_up(path, cell):
    return run(path, '--operation', 'count-up', '--param1', '新%d', '--param2', '1',
               '--cell', cell)


def xf_of(path, row, col):
    sheet = xlrd.open_workbook(path, formatting_info=True).sheet_by_index(0)
    if row >= sheet.nrows or col >= sheet.ncols:
        return None
    return sheet.cell_xf_index(row, col)


def cell_of(name):
    letters = ''.join(ch for ch in name if ch.isalpha())
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - 64
    return int(name[len(letters):]) - 1, col - 1


@unittest.skipUnless(checks.soffice(), 'LibreOffice is not installed')
class FeaturesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(WORK, 'features')
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cls.original = make_xls(cls.folder, 'features', fill_features)
        cls.guarded = make_xls(cls.folder, 'guarded', fill_guarded)
        cls.before = compare.formula_csv([cls.original],
                                         os.path.join(cls.folder, 'csv-before'))[cls.original]
        cls.before_values = compare.values(cls.original)

    def check_only(self, path, after, changed, before=None, before_values=None):
        """LibreOffice (|after|, its formula export of |path|) and xlrd show |changed|
        ({(sheet, row, col): text}) and everything else as before."""
        before = before or self.before
        before_values = before_values or self.before_values
        self.assertEqual(compare.csv_changes(before, after, changed), [])
        self.assertEqual(compare.value_changes(before_values, compare.values(path), changed), [])

    def count_up_copies(self, original, cases, sheets, export_folder, before=None,
                        before_values=None):
        """Counts up '新%d' from 1 into each case's cell on a copy of |original| of its own
        (|cases|: (file name, cell)), and checks that only that cell of each of |sheets|
        changed. Returns {cell: copy}."""
        paths = {}
        for name, cell in cases:
            path = os.path.join(self.folder, name + '.xls')
            shutil.copyfile(original, path)
            result = count_up(path, cell)
            self.assertEqual((cell, result.returncode, result.stderr), (cell, 0, ''))
            paths[cell] = path
        exported = compare.formula_csv(list(paths.values()),
                                       os.path.join(self.folder, export_folder))
        for cell, path in paths.items():
            with self.subTest(cell=cell):
                row, col = cell_of(cell)
                changed = {(sheet, row, col): f'新{k + 1}' for k, sheet in enumerate(sheets)}
                self.check_only(path, exported[path], changed, before, before_values)
        return paths

    def test_cells_of_every_kind_become_text_and_nothing_else_changes(self):
        cases = [
            ('mulrk_middle', 'C1'), ('mulrk_first', 'A1'), ('mulrk_last', 'F1'),
            ('shared_host', 'B3'), ('shared_member', 'B5'), ('text_result', 'E3'),
            ('missing_cell_in_row', 'C4'), ('missing_row_in_block', 'D20'),
            ('missing_block', 'D40'), ('beyond_every_row', 'A200'), ('sst_string', 'H2999'),
        ]
        self.count_up_copies(self.original, cases, ('特性', '二'), 'csv-after')

    def test_a_workbook_that_xlwt_wrote(self):
        # xlwt writes blank runs as MULBLANK, no INDEX, DBCELL or EXTSST, and pads the stream.
        import xlwt
        book = xlwt.Workbook()
        filled = xlwt.easyxf('pattern: pattern solid, fore_colour yellow;')
        for name in ('甲', '乙'):
            sheet = book.add_sheet(name)
            for c in range(5):
                sheet.write(0, c, None, filled)
            sheet.write(2, 0, 'x')
            sheet.write(2, 3, 12.5)
            sheet.write(40, 1, 'y')
        original = os.path.join(self.folder, 'xlwt.xls')
        book.save(original)
        before = compare.formula_csv([original], os.path.join(self.folder, 'csv-xlwt'))[original]
        before_values = compare.values(original)
        cases = [(f'xlwt-{cell}', cell) for cell in ('C1', 'A1', 'E1', 'D3', 'B3', 'C20', 'A60')]
        paths = self.count_up_copies(original, cases, ('甲', '乙'), 'csv-xlwt-after', before,
                                     before_values)
        for cell, path in paths.items():
            with self.subTest(cell=cell):
                # The written cell keeps its format.
                row, col = cell_of(cell)
                self.assertEqual(xf_of(path, row, col), xf_of(original, row, col) or 15)

    def test_texts_longer_than_a_record_read_back(self):
        path = os.path.join(self.folder, 'long.xls')
        shutil.copyfile(self.original, path)
        template = '汉' * 9000 + '%d' + 'q' * 9000
        result = run(path, '--operation', 'count-up', '--param1', template, '--param2', '1',
                     '--cell', 'J5')
        self.assertEqual((result.returncode, result.stderr), (0, ''))
        texts = ['汉' * 9000 + f'{k}' + 'q' * 9000 for k in (1, 2)]
        exported = compare.formula_csv([path], os.path.join(self.folder, 'csv-long'))[path]
        self.check_only(path, exported,
                        {('特性', 4, 9): texts[0], ('二', 4, 9): texts[1]})

    def test_chart_sheets_between_worksheets_and_formulas_with_text_results(self):
        # 6 worksheets (one hidden, one very hidden) and 17 chart sheets between them; the
        # automatic choice of engine.
        charted = make_xls(self.folder, 'charted', fill_charted)
        original = os.path.join(self.folder, 'charts.xls')
        chart_sheets.add_chart_sheets(charted, original, {0: 4, 1: 4, 2: 3, 3: 3, 4: 3}, {4})
        before = compare.formula_csv([original], os.path.join(self.folder, 'csv-charts'))[original]
        before_values = compare.values(original)
        self.assertEqual(len(before), 23)
        self.assertEqual(len(before_values), 6)
        kinds, results = compare.sheet_kinds(original), compare.string_results(original)
        self.assertEqual(results, [(6 + 1 + 1 + 1, 2)] * 6)
        self.assertNotEqual(compare.recalc_engine(original)[0], 0)
        prepended = os.path.join(self.folder, 'charts-C7-A1.xls')
        long_result = os.path.join(self.folder, 'charts-D3.xls')
        for path in (prepended, long_result):
            shutil.copyfile(original, path)
        for path, args in (
                (prepended, ('--operation', 'count-up', '--param1', '第%d周', '--param2', '1',
                             '--cell', 'C7')),
                (prepended, ('--operation', 'prepend', '--param1', '前', '--cell', 'A1')),
                (long_result, ('--operation', 'count-up', '--param1', '新%d', '--param2', '1',
                               '--cell', 'D3'))):
            result = run(path, *args, engine=())
            self.assertEqual((args, result.returncode, result.stderr), (args, 0, ''))
        exported = compare.formula_csv([prepended, long_result],
                                       os.path.join(self.folder, 'csv-charts-after'))
        names = [name for name, _ in before_values]
        cases = [
            (prepended, {**{(n, 6, 2): f'第{k + 1}周' for k, n in enumerate(names)},
                         **{(n, 0, 0): f'前标题{k + 1}' for k, n in enumerate(names)}},
             [(9, 2)] * 6),
            (long_result, {(n, 2, 3): f'新{k + 1}' for k, n in enumerate(names)}, [(8, 0)] * 6),
        ]
        for path, changed, string_records in cases:
            with self.subTest(path=os.path.basename(path)):
                self.check_only(path, exported[path], changed, before, before_values)
                self.assertEqual(compare.sheet_kinds(path), kinds)
                self.assertEqual(compare.structure_problems(path), [])
                self.assertEqual(compare.string_results(path), string_records)
                self.assertEqual(compare.recalc_engine(path), (0, True))

    def test_refusals_leave_the_file_as_it_was(self):
        cases = [
            ('A1', "工作表 '保护' 的单元格 A1 已锁定，而工作表受保护；请先在 Excel 中撤销工作表保护"),
            ('B2', "工作表 '保护' 的单元格 B2 已锁定，而工作表受保护；请先在 Excel 中撤销工作表保护"),
            ('C2', "工作表 '数组' 的单元格 C2 属于数组公式 C1:C3，不能单独更改数组的某一部分"),
            ('IW1', "工作表 '保护' 没有单元格 IW1（行号从 1 到 65536，列从 A 到 IV）"),
            ('A65537', "工作表 '保护' 没有单元格 A65537（行号从 1 到 65536，列从 A 到 IV）"),
        ]
        for cell, message in cases:
            with self.subTest(cell=cell):
                path = os.path.join(self.folder, 'refused_' + cell + '.xls')
                shutil.copyfile(self.guarded, path)
                result = count_up(path, cell)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f'everysheet-cli: {path}: {message}\n')
                with open(path, 'rb') as a, open(self.guarded, 'rb') as b:
                    self.assertEqual(a.read(), b.read())

    def test_unlocked_cell_of_a_protected_sheet_takes_the_text(self):
        path = os.path.join(self.folder, 'unlocked.xls')
        shutil.copyfile(self.guarded, path)
        result = run(path, '--operation', 'append', '--param1', '!', '--cell', 'B1')
        self.assertEqual((result.returncode, result.stderr), (0, ''))
        book = xlrd.open_workbook(path)
        self.assertEqual([s.cell_value(0, 1) for s in book.sheets()], ['open!', '!'])


if __name__ == '__main__':
    CLI, WORK = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])

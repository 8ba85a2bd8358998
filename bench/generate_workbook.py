#!/usr/bin/python3
"""Writes a large .xlsx quickly: the worksheet XML is streamed straight into the zip, which is
what a spreadsheet application writes, without a model of the workbook in memory.

    generate_workbook.py OUT.xlsx SHEETS ROWS COLUMNS [--level N]

Every worksheet holds ROWS rows of COLUMNS cells: column A a text from the shared string
table, the other columns numbers. A10 holds a text, as a week's title would.
"""

import argparse
import random
import zipfile
from xml.sax.saxutils import escape

CONTENT_TYPES_HEAD = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')
WORKSHEET_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml'
ROOT_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
    '</Relationships>')
STYLES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
    '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>'
    '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
    '</styleSheet>')
NAMES = ['张伟', '王芳', '李娜', '刘洋', '陈静', '杨帆', '赵磊', 'Smith', 'Jones', 'Müller']
TITLE = '排班表（待定）'


def column_name(index):
    name = ''
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(65 + rest) + name
    return name


def write_worksheet(out, rows, columns, seed):
    rng = random.Random(seed)
    letters = [column_name(c) for c in range(columns)]
    # A pool of number texts, walked with a stride, is much faster than a random call a cell.
    pool = [str(rng.randint(0, 99999)) if k % 3 else f'{rng.random() * 1000:.2f}'
            for k in range(9973)]
    title_index = len(NAMES)
    out.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
              b'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">')
    out.write(f'<dimension ref="A1:{letters[-1]}{rows}"/><sheetViews><sheetView workbookViewId="0"/>'
              f'</sheetViews><sheetFormatPr defaultRowHeight="15"/><sheetData>'.encode())
    position = seed % len(pool)
    chunk = []
    for r in range(1, rows + 1):
        text = title_index if r == 10 else r % len(NAMES)
        cells = [f'<row r="{r}" spans="1:{columns}"><c r="A{r}" t="s"><v>{text}</v></c>']
        for letter in letters[1:]:
            position = (position + 7919) % len(pool)
            cells.append(f'<c r="{letter}{r}"><v>{pool[position]}</v></c>')
        cells.append('</row>')
        chunk.append(''.join(cells))
        if len(chunk) == 1000:
            out.write(''.join(chunk).encode())
            chunk = []
    out.write(''.join(chunk).encode())
    out.write(b'</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" '
              b'header="0.3" footer="0.3"/></worksheet>')


def write_workbook(path, sheets, rows, columns, level=6):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=level,
                         allowZip64=True) as package:
        types = CONTENT_TYPES_HEAD + ''.join(
            f'<Override PartName="/xl/worksheets/sheet{k}.xml" ContentType="{WORKSHEET_TYPE}"/>'
            for k in range(1, sheets + 1)) + '</Types>'
        package.writestr('[Content_Types].xml', types)
        package.writestr('_rels/.rels', ROOT_RELS)
        package.writestr('xl/workbook.xml', (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
            '<bookViews><workbookView activeTab="0"/></bookViews><sheets>' + ''.join(
                f'<sheet name="Sheet{k}" sheetId="{k}" r:id="rId{k}"/>'
                for k in range(1, sheets + 1)) + '</sheets></workbook>'))
        package.writestr('xl/_rels/workbook.xml.rels', (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + ''.join(f'<Relationship Id="rId{k}" Type="http://schemas.openxmlformats.org/'
                      f'officeDocument/2006/relationships/worksheet" '
                      f'Target="worksheets/sheet{k}.xml"/>' for k in range(1, sheets + 1))
            + f'<Relationship Id="rId{sheets + 1}" Type="http://schemas.openxmlformats.org/'
              'officeDocument/2006/relationships/styles" Target="styles.xml"/>'
            + f'<Relationship Id="rId{sheets + 2}" Type="http://schemas.openxmlformats.org/'
              'officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
            '</Relationships>'))
        package.writestr('xl/styles.xml', STYLES)
        strings = NAMES + [TITLE]
        package.writestr('xl/sharedStrings.xml', (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            f'count="{sheets * rows}" uniqueCount="{len(strings)}">'
            + ''.join(f'<si><t>{escape(s)}</t></si>' for s in strings) + '</sst>'))
        for k in range(1, sheets + 1):
            with package.open(f'xl/worksheets/sheet{k}.xml', 'w', force_zip64=True) as out:
                write_worksheet(out, rows, columns, seed=k)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('out')
    parser.add_argument('sheets', type=int)
    parser.add_argument('rows', type=int)
    parser.add_argument('columns', type=int)
    parser.add_argument('--level', type=int, default=6, help='deflate level (default 6)')
    arguments = parser.parse_args()
    write_workbook(arguments.out, arguments.sheets, arguments.rows, arguments.columns,
                   arguments.level)


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Keys typed right after the completion notice is closed reach the field they were typed into,
also while the run is still closing its engine (LibreOffice takes a moment to quit) and no window
manager gives the keyboard back. Under Xvfb, driven with xdotool: each try closes the notice with
Enter, at once clicks into 参数1 and types a new template, starts again and reads the workbook.

Environment: EVERYSHEET_WINDOW (the program), EVERYSHEET_WORK_DIR (a folder for the workbook).
"""

import os
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree

from virtual_display import (VirtualDisplay, click, find_window, gone, press, showing, type_into,
                             wait_for, xdotool)

PROGRAM = os.environ.get('EVERYSHEET_WINDOW', 'everysheet')
WORK = os.path.abspath(os.environ.get('EVERYSHEET_WORK_DIR', 'input-after-notice'))
TRIES = 3

EDIT1 = (300, 190)
COMBO = (200, 245)
EDIT2 = (300, 292)
EDIT3 = (300, 323)
START = (343, 372)
AWAY = (5, 600)  # below the window: with no window manager, keys follow no pointer there

OFFICE = 'urn:oasis:names:tc:opendocument:xmlns:office:1.0'
TABLE = 'urn:oasis:names:tc:opendocument:xmlns:table:1.0'
TEXT = 'urn:oasis:names:tc:opendocument:xmlns:text:1.0'

# Two worksheets whose A10 holds "a" and "b", as a flat OpenDocument file (the LibreOffice
# engine's).
FODS = f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="{OFFICE}" xmlns:table="{TABLE}" xmlns:text="{TEXT}"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet>
  <table:table table:name="W1"><table:table-row table:number-rows-repeated="9"><table:table-cell/></table:table-row><table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell></table:table-row></table:table>
  <table:table table:name="W2"><table:table-row table:number-rows-repeated="9"><table:table-cell/></table:table-row><table:table-row><table:table-cell office:value-type="string"><text:p>b</text:p></table:table-cell></table:table-row></table:table>
 </office:spreadsheet></office:body>
</office:document>
'''


def first_a10(path):
    """The text of the first worksheet's A10."""
    table = ElementTree.parse(path).getroot().find(f'.//{{{TABLE}}}table')
    row_number = 0
    for row in table.iter(f'{{{TABLE}}}table-row'):
        row_number += int(row.get(f'{{{TABLE}}}number-rows-repeated', '1'))
        if row_number >= 10:
            cell = row.find(f'{{{TABLE}}}table-cell')
            return ''.join(cell.itertext()).strip() if cell is not None else ''
    return ''


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    workbook = os.path.join(WORK, 'book.fods')
    with open(workbook, 'w', encoding='utf-8') as file:
        file.write(FODS)
    with VirtualDisplay(1024, 768):
        environment = dict(os.environ, QT_QPA_PLATFORM='xcb', LANG='zh_CN.UTF-8',
                           LC_ALL='zh_CN.UTF-8', HOME=WORK,
                           XDG_CONFIG_HOME=os.path.join(WORK, 'config'),
                           XDG_STATE_HOME=os.path.join(WORK, 'state'))
        program = subprocess.Popen([PROGRAM], env=environment)
        try:
            lost = drive(workbook)
        finally:
            if program.poll() is None:
                program.terminate()
                program.wait(10)
    assert not lost, f'keys typed after the notice were lost in {len(lost)} of {TRIES} tries: {lost}'
    print(f'input after the notice check passed ({TRIES} tries)')


def drive(workbook):
    window = find_window('excel单元格批量修改')
    xdotool('windowfocus', '--sync', window)
    type_into(window, EDIT1, workbook, AWAY)
    click(window, COMBO, AWAY)
    xdotool('key', '--delay', '20', 'Down', 'Down', 'Down', 'Down', 'Down')  # counting up
    type_into(window, EDIT2, 'S%d', AWAY)
    type_into(window, EDIT3, '1', AWAY)
    click(window, START, AWAY)
    lost = []
    for attempt in range(TRIES):
        # Right after Enter closes the notice, while the run still closes LibreOffice.
        notice = find_window('提示')
        press(notice, 'Return')
        template = f'T{attempt}x%d'
        type_into(window, EDIT2, template, AWAY)
        gone(notice)
        click(window, START, AWAY)
        # The next run's notice: its workbook is saved.
        try:
            wait_for('the next run', lambda: showing('提示') not in (None, notice), 90)
        except RuntimeError:
            lost.append('(the press of the start button after them too)')
            break
        got = first_a10(workbook)
        if got != template.replace('%d', '1'):
            lost.append(got)
    return lost


if __name__ == '__main__':
    main()

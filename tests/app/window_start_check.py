#!/usr/bin/python3
"""The window as the menu entry starts it, under a real X server (Xvfb): with a workbook as its
argument (relative to the folder it starts in) the name field holds the workbook and nothing
runs; the About entry of the window's context menu shows the program's name and version; a run
started then edits that workbook.

Environment: EVERYSHEET_WINDOW (the program), EVERYSHEET_WORKBOOK_TOOL (workbook_tool.py),
EVERYSHEET_WORK_DIR (a folder for the workbook and the screenshots). The packaging check runs it
on the window extracted from the Debian package.
"""

import os
import shutil
import subprocess
import time

from virtual_display import (click, find_window, gone, press, qt_window, screenshot, sha256,
                             showing, type_into, xdotool)

PROGRAM = os.path.abspath(os.environ.get('EVERYSHEET_WINDOW', 'everysheet'))
TOOL = os.environ['EVERYSHEET_WORKBOOK_TOOL']
WORK = os.path.abspath(os.environ.get('EVERYSHEET_WORK_DIR', 'window-start'))

BANNER = (340, 80)
COMBO = (200, 245)
EDIT2 = (300, 292)
EDIT3 = (300, 323)
START = (343, 372)
AWAY = (5, 600)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    workbook = os.path.join(WORK, '第1季度.xlsx')
    subprocess.run(['/usr/bin/python3', TOOL, 'make', workbook], check=True)
    original = sha256(workbook)

    with qt_window([PROGRAM, os.path.basename(workbook)], WORK, cwd=WORK):
        drive(workbook, original)
    print('window start check passed')


def drive(workbook, original):
    window = find_window('excel单元格批量修改')
    xdotool('windowfocus', '--sync', window)
    time.sleep(0.5)
    assert sha256(workbook) == original, 'the window changed the workbook on its own'
    assert not showing('提示|错误|everysheet'), 'a box came up at the start'

    # The About entry: a right click on the banner, the menu's one entry.
    xdotool('mousemove', '--window', window, *BANNER)
    xdotool('click', '3')
    time.sleep(0.5)
    xdotool('key', '--delay', '50', 'Down', 'Return')
    about = find_window('关于 everysheet')
    screenshot(os.path.join(WORK, 'about.png'))
    press(about, 'Return')
    gone(about)

    # A counting run, the name field left as the argument filled it.
    click(window, COMBO, AWAY)
    xdotool('key', '--delay', '20', 'Down', 'Down', 'Down', 'Down', 'Down')
    type_into(window, EDIT2, 'Q%d', AWAY)
    type_into(window, EDIT3, '1', AWAY)
    click(window, START, AWAY)
    notice = find_window('提示')
    press(notice, 'Return')
    gone(notice)
    time.sleep(0.3)
    dump = subprocess.run(['/usr/bin/python3', TOOL, 'dump', workbook], capture_output=True,
                          text=True, check=True).stdout
    assert [line.split(',')[0] for line in dump.splitlines()] == ['["Q1"', '["Q2"', '["Q3"'], dump


if __name__ == '__main__':
    main()

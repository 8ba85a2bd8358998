#!/usr/bin/python3
"""The window under a real X server (Xvfb), driven with xdotool as a user would drive it:
a preview, a run, an undo that gives back the original bytes, and a .xls run during which
screenshots taken every 200 ms all show the busy look.

Environment: EVERYSHEET_WINDOW (the program), EVERYSHEET_WORKBOOK_TOOL (workbook_tool.py),
EVERYSHEET_WORK_DIR (a folder for workbooks and screenshots). With --pictures DIR the
screenshots of the preview and of the undo are also saved there, for the README.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import xlwt

PROGRAM = os.environ.get('EVERYSHEET_WINDOW', 'everysheet')
TOOL = os.environ['EVERYSHEET_WORKBOOK_TOOL']
WORK = os.path.abspath(os.environ.get('EVERYSHEET_WORK_DIR', 'real-window'))
CONVERT = '/usr/bin/convert'

# Where the window's controls are, in its client area.
EDIT1 = (300, 190)
COMBO = (200, 245)
EDIT2 = (300, 292)
EDIT3 = (300, 323)
START = (343, 372)
PREVIEW = (453, 372)
UNDO = (579, 372)
BUSY_PROBE = (300, 356)  # inside the start button, clear of its caption and border
BUSY_COLOUR = (0x8f, 0xb3, 0xac)


def sha256(path):
    with open(path, 'rb') as file:
        return hashlib.sha256(file.read()).hexdigest()


def xdotool(*arguments, check=True):
    result = subprocess.run(['xdotool'] + [str(a) for a in arguments], capture_output=True,
                            text=True, check=False)
    if check and result.returncode != 0:
        raise RuntimeError(f'xdotool {arguments}: {result.stderr}')
    return result.stdout.strip()


def visible_windows():
    """The visible windows and their titles (xdotool's --name does not match UTF-8)."""
    found = xdotool('search', '--onlyvisible', '--name', '.', check=False).split()
    return {window: xdotool('getwindowname', window, check=False) for window in found}


def showing(title):
    """The last visible window whose title matches the regular expression |title|, or None."""
    matches = [w for w, name in visible_windows().items() if re.search(title, name)]
    return matches[-1] if matches else None


def find_window(title, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        window = showing(title)
        if window:
            return window
        time.sleep(0.05)
    raise RuntimeError(f'no window "{title}" came up')


def gone(window, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if window not in visible_windows():
            return
        time.sleep(0.05)
    raise RuntimeError(f'window {window} stayed up')


def geometry(window):
    values = dict(line.split('=') for line in
                  xdotool('getwindowgeometry', '--shell', window).splitlines())
    return int(values['X']), int(values['Y']), int(values['WIDTH']), int(values['HEIGHT'])


def click(window, point):
    xdotool('mousemove', '--window', window, point[0], point[1])
    xdotool('click', '1')
    xdotool('mousemove', '--window', window, 5, 600)  # away, so no hover look


def type_into(window, point, text):
    click(window, point)
    xdotool('key', '--clearmodifiers', 'ctrl+a')
    xdotool('type', '--delay', '2', text)


def screenshot(path, box=None):
    subprocess.run(['import', '-window', 'root'] + (
        ['-crop', '%dx%d+%d+%d' % (box[2], box[3], box[0], box[1])] if box else []) + [path],
        check=True)


def pixel(path, x, y):
    text = subprocess.run([CONVERT, path, '-crop', f'1x1+{x}+{y}', '-depth', '8', 'txt:-'],
                          capture_output=True, text=True, check=True).stdout
    hex_colour = re.search(r'#([0-9A-Fa-f]{6})', text.strip().splitlines()[-1]).group(1)
    return tuple(int(hex_colour[i:i + 2], 16) for i in (0, 2, 4))


def close_notice(expected_gone=True):
    notice = find_window('^提示$')
    xdotool('windowfocus', '--sync', notice)
    xdotool('key', 'Return')
    if expected_gone:
        gone(notice)
    return notice


def union(*boxes):
    left = min(b[0] for b in boxes)
    top = min(b[1] for b in boxes)
    right = max(b[0] + b[2] for b in boxes)
    bottom = max(b[1] + b[3] for b in boxes)
    return left, top, right - left, bottom - top


def make_xls(path, sheets):
    book = xlwt.Workbook()
    for index in range(sheets):
        sheet = book.add_sheet(f'W{index + 1}')
        for row in range(60):
            for column in range(8):
                sheet.write(row, column, 'old' if (row, column) == (9, 0) else f'r{row}c{column}')
    book.save(path)


def main():
    pictures = None
    if '--pictures' in sys.argv:
        pictures = os.path.abspath(sys.argv[sys.argv.index('--pictures') + 1])
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    workbook = os.path.join(WORK, 'week.xlsx')
    subprocess.run(['/usr/bin/python3', TOOL, 'make', workbook], check=True)
    original = sha256(workbook)

    display = f':{40 + os.getpid() % 500}'
    server = subprocess.Popen(['Xvfb', display, '-screen', '0', '1024x768x24', '-nolisten',
                               'tcp'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ['DISPLAY'] = display
    environment = dict(os.environ, QT_QPA_PLATFORM='xcb', LANG='zh_CN.UTF-8',
                       LC_ALL='zh_CN.UTF-8', XDG_DATA_HOME=os.path.join(WORK, 'data'))
    program = None
    try:
        time.sleep(0.5)
        program = subprocess.Popen([PROGRAM], env=environment)
        window = find_window('excel单元格批量修改')
        xdotool('windowfocus', '--sync', window)
        main_box = geometry(window)

        # The inputs: a counting run over cell A10.
        type_into(window, EDIT1, workbook)
        click(window, COMBO)
        for _ in range(5):
            xdotool('key', 'Down')
        type_into(window, EDIT2, 'W%d')
        type_into(window, EDIT3, '1')

        # Preview: a table, nothing saved; back to the inputs.
        click(window, PREVIEW)
        preview = find_window('^预览')
        time.sleep(0.5)
        shot = os.path.join(WORK, 'preview.png')
        screenshot(shot, union(main_box, geometry(preview)))
        if pictures:
            shutil.copyfile(shot, os.path.join(pictures, 'preview.png'))
        xdotool('windowfocus', '--sync', preview)
        xdotool('key', 'Escape')
        gone(preview)
        assert sha256(workbook) == original, 'the preview changed the workbook'

        # The run.
        click(window, START)
        close_notice()
        time.sleep(0.3)
        dump = subprocess.run(['/usr/bin/python3', TOOL, 'dump', workbook], capture_output=True,
                              text=True, check=True).stdout
        assert dump.splitlines()[0].startswith('["W1"'), dump
        assert sha256(workbook) != original

        # Undo: the original bytes again.
        click(window, UNDO)
        notice = find_window('^提示$')
        time.sleep(0.5)
        shot = os.path.join(WORK, 'undo.png')
        screenshot(shot, union(main_box, geometry(notice)))
        if pictures:
            shutil.copyfile(shot, os.path.join(pictures, 'undo.png'))
        close_notice()
        assert sha256(workbook) == original, 'the undo did not give back the original bytes'

        # A .xls run: every screenshot from the press to the notice shows the busy look. A fast
        # machine may finish a run before two screenshots are taken: the workbook then grows.
        legacy = os.path.join(WORK, 'big.xls')
        probe = (main_box[0] + BUSY_PROBE[0], main_box[1] + BUSY_PROBE[1])
        for sheets in (600, 2400, 9600):
            make_xls(legacy, sheets)
            type_into(window, EDIT1, legacy)
            click(window, START)
            shots = []
            started = time.monotonic()
            while True:
                time.sleep(max(0.0, started + 0.2 * (len(shots) + 1) - time.monotonic()))
                if showing('^提示$'):
                    break
                path = os.path.join(WORK, f'busy-{sheets}-{len(shots):03d}.png')
                screenshot(path)
                shots.append(path)
                assert len(shots) < 600, 'the .xls run did not end'
            elapsed = time.monotonic() - started
            close_notice()
            for path in shots:
                colour = pixel(path, *probe)
                assert all(abs(a - b) <= 12 for a, b in zip(colour, BUSY_COLOUR)), (path, colour)
            if len(shots) >= 2:
                break
        assert len(shots) >= 2, f'the .xls run took {elapsed:.2f} s: too short to watch'
        print(f'.xls run: notice after {elapsed:.2f} s; {len(shots)} screenshots, all busy')

        idle = os.path.join(WORK, 'idle.png')
        screenshot(idle)
        assert pixel(idle, *probe) != BUSY_COLOUR, 'the busy look stayed after the run'
    finally:
        if program:
            program.terminate()
            program.wait(10)
        server.terminate()
        server.wait(10)
    print('real window check passed')


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""The Win32 window under wine on a real X server (Xvfb), driven with xdotool as a user would
drive it: the inputs typed and picked from the keyboard, a preview that saves nothing, a counting
run whose workbook is read back with openpyxl, its undo, then a failing run whose error box says why and leaves the workbook as it
was; then the window once more at 144 dots per inch, laid out half as large again. What the
display cannot tell (the texts in a window) is read with window_probe.exe.

Environment: EVERYSHEET_WINDOW (everysheet.exe), EVERYSHEET_WINDOW_PROBE (window_probe.exe),
EVERYSHEET_WINE_RUN (cmake/windows/wine-run and its prefix), EVERYSHEET_WORKBOOK_TOOL
(tests/app/workbook_tool.py), EVERYSHEET_WORK_DIR (a folder for the workbook and screenshots).
With --pictures DIR the screenshots for the README are saved there too.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

PROGRAM = os.environ['EVERYSHEET_WINDOW']
PROBE = os.environ['EVERYSHEET_WINDOW_PROBE']
WINE_RUN = os.environ['EVERYSHEET_WINE_RUN'].split()
TOOL = os.environ['EVERYSHEET_WORKBOOK_TOOL']
WORK = os.path.abspath(os.environ.get('EVERYSHEET_WORK_DIR', 'window-check'))

TITLE = 'excel单元格批量修改'
# Where the controls are in the window's client area (96 dots per inch, as wine has them).
EDIT3 = (300, 323)
START = (343, 372)
PREVIEW = (453, 372)
UNDO = (579, 372)
# Long enough for a first start of wine in a fresh prefix on a loaded machine.
STARTUP_TIMEOUT = 300
TIMEOUT = 120


def sha256(path):
    with open(path, 'rb') as file:
        return hashlib.sha256(file.read()).hexdigest()


def wait_for(what, check, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    raise RuntimeError(f'timed out waiting for {what}')


def xdotool(*arguments, check=True):
    result = subprocess.run(['xdotool'] + [str(a) for a in arguments], capture_output=True,
                            text=True, check=False)
    if check and result.returncode != 0:
        raise RuntimeError(f'xdotool {arguments}: {result.stderr}')
    return result.stdout.strip()


def showing(title):
    """The last visible X window titled exactly |title| (xdotool's --name does not match
    UTF-8), or None."""
    found = xdotool('search', '--onlyvisible', '--name', '.', check=False).split()
    matches = [w for w in found if xdotool('getwindowname', w, check=False) == title]
    return matches[-1] if matches else None


def geometry(window):
    values = dict(line.split('=') for line in
                  xdotool('getwindowgeometry', '--shell', window).splitlines())
    return int(values['X']), int(values['Y']), int(values['WIDTH']), int(values['HEIGHT'])


def union(*boxes):
    left = min(b[0] for b in boxes)
    top = min(b[1] for b in boxes)
    right = max(b[0] + b[2] for b in boxes)
    bottom = max(b[1] + b[3] for b in boxes)
    return left, top, right - left, bottom - top


def screenshot(path, box):
    subprocess.run(['import', '-window', 'root', '-crop',
                    '%dx%d+%d+%d' % (box[2], box[3], box[0], box[1]), '+repage', path],
                   check=True)


def click(window, point):
    xdotool('mousemove', '--window', window, point[0], point[1])
    xdotool('click', '1')


class Wine:
    def __init__(self, environment):
        self.environment = environment

    def run(self, *arguments):
        return subprocess.run(WINE_RUN + list(arguments), env=self.environment,
                              capture_output=True, check=False)

    def texts(self, title):
        """The texts of the controls of the window |title|, None while it is not up."""
        result = self.run(PROBE, 'texts', title)
        if result.returncode != 0:
            return None
        return result.stdout.decode('utf-8').replace('\r\n', '\n')


def start(wine):
    return subprocess.Popen(WINE_RUN + [PROGRAM], env=wine.environment,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def started(program):
    if program.poll() is not None:
        raise RuntimeError(f'the program ended with status {program.returncode}')
    return showing(TITLE)


def end_wine():
    """Waits until the prefix's wine processes have ended, so that the next start reads its
    settings anew and draws on the display it is given."""
    subprocess.run(['wineserver', '-w'], env=dict(os.environ, WINEPREFIX=WINE_RUN[1]),
                   timeout=120, check=False)


def set_dots_per_inch(wine, dpi):
    wine.run('reg', 'add', r'HKCU\Control Panel\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD',
             '/d', str(dpi), '/f')


def main():
    pictures = None
    if '--pictures' in sys.argv:
        pictures = os.path.abspath(sys.argv[sys.argv.index('--pictures') + 1])
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    workbook = os.path.join(WORK, 'week.xlsx')
    subprocess.run(['/usr/bin/python3', TOOL, 'make', workbook], check=True)
    original = sha256(workbook)

    display = f':{540 + os.getpid() % 400}'
    server = subprocess.Popen(['Xvfb', display, '-screen', '0', '1600x1200x24', '-nolisten',
                               'tcp'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ['DISPLAY'] = display
    wine = Wine(dict(os.environ, DISPLAY=display))
    program = None
    try:
        wait_for('the X server', lambda: subprocess.run(
            ['xdotool', 'getdisplaygeometry'], capture_output=True).returncode == 0)
        # Chinese in the system's own boxes: wine's message font takes its missing characters
        # from the AR PL UMing face, as Windows takes them from its Chinese fonts.
        for face in ('Tahoma', 'Microsoft Sans Serif', 'MS Shell Dlg', 'MS Shell Dlg 2'):
            wine.run('reg', 'add',
                     r'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink',
                     '/v', face, '/t', 'REG_MULTI_SZ', '/d', 'uming.ttc,AR PL UMing CN', '/f')
        set_dots_per_inch(wine, 96)
        end_wine()

        program = start(wine)
        window = wait_for('the main window', lambda: started(program), STARTUP_TIMEOUT)
        controls = wait_for('the controls', lambda: wine.texts(TITLE))
        for caption in ('excel文件名', '操作方式', '参数1', '参数2', '单元格名（如A10）', '...',
                        '执行更名', '预览', '撤销上次运行', 'A10'):
            assert f'\t{caption}\n' in controls, (caption, controls)
        main_box = geometry(window)
        assert main_box[2:] == (688, 526), main_box

        # The inputs, from the keyboard: the focus starts in the file name; the operation list
        # comes two tab stops later, its fifth item five steps down.
        xdotool('windowfocus', '--sync', window)
        xdotool('type', '--delay', '5', 'Z:' + workbook.replace('/', '\\'))
        xdotool('key', '--delay', '20', 'Tab', 'Tab', 'Down', 'Down', 'Down', 'Down', 'Down',
                'Tab')
        xdotool('type', '--delay', '5', 'W%d')
        xdotool('key', 'Tab')
        xdotool('type', '--delay', '5', '1')
        filled = wait_for('the inputs', lambda: (lambda t: t if t and '\tW%d\n' in t and
                                                 '\t1\n' in t else None)(wine.texts(TITLE)))
        assert '\t递增式替换单元格\n' in filled, filled
        assert '在参数2中输入开始递增的数字' in filled, filled
        if pictures:
            screenshot(os.path.join(pictures, 'win32-window.png'), main_box)

        # The preview: what the run would do, nothing saved; back to the inputs.
        click(window, PREVIEW)
        preview = wait_for('the preview', lambda: showing('预览：week.xlsx'))
        shown = wait_for('the preview texts', lambda: wine.texts('预览：week.xlsx'))
        assert '\t开始执行\n' in shown and '\t返回修改\n' in shown, shown
        xdotool('windowfocus', '--sync', preview)
        xdotool('key', 'Escape')
        wait_for('the preview to close', lambda: showing('预览：week.xlsx') is None)
        assert sha256(workbook) == original, 'the preview changed the workbook'

        # The run: the completion notice, then the workbook as openpyxl reads it.
        click(window, START)
        notice = wait_for('the completion notice', lambda: showing('提示'))
        assert '软件圆满完全您交给的任务！' in wait_for('the notice text',
                                                lambda: wine.texts('提示')), 'notice text'
        xdotool('windowfocus', '--sync', notice)
        xdotool('key', 'Return')
        wait_for('the notice to close', lambda: showing('提示') is None)
        dump = subprocess.run(['/usr/bin/python3', TOOL, 'dump', workbook], capture_output=True,
                              text=True, check=True).stdout
        assert [json.loads(line) for line in dump.splitlines()] == [
            ['W1', 42, 'keep'], ['W2', 42, 'keep'], ['W3', 42, 'keep']], dump
        wait_for('the status line', lambda: '\t已保存。可以撤销这次运行\n' in (wine.texts(TITLE) or ''))

        # The undo: the workbook's bytes from before the run, kept in the user's local data.
        click(window, UNDO)
        notice = wait_for('the undo notice', lambda: showing('提示'))
        assert '已把工作簿恢复成上次运行之前的样子：' in wait_for(
            'the undo notice text', lambda: wine.texts('提示')), 'undo notice text'
        xdotool('windowfocus', '--sync', notice)
        xdotool('key', 'Return')
        wait_for('the undo notice to close', lambda: showing('提示') is None)
        assert sha256(workbook) == original, 'the undo did not give back the original bytes'

        # A failing run: a start number that is no number. The error box says so, captioned
        # with the program's name, and the workbook stays as it is.
        click(window, EDIT3)
        xdotool('key', 'ctrl+a')
        xdotool('type', '--delay', '5', 'abc')
        wait_for('Parameter 2', lambda: '\tabc\n' in (wine.texts(TITLE) or ''))
        click(window, START)
        error_box = wait_for('the error box', lambda: showing('everysheet'))
        message = wait_for('the error text', lambda: wine.texts('everysheet'))
        assert "\t'abc' 不是一个有效的整形值.\n" in message, message
        if pictures:
            time.sleep(0.5)  # a picture only: the box has drawn itself
            screenshot(os.path.join(pictures, 'win32-error.png'),
                       union(main_box, geometry(error_box)))
        xdotool('windowfocus', '--sync', error_box)
        xdotool('key', 'Return')
        wait_for('the error box to close', lambda: showing('everysheet') is None)
        assert sha256(workbook) == original, 'the failing run changed the workbook'

        # Closing the window ends the program.
        wine.run(PROBE, 'close', TITLE)
        wait_for('the program to end', lambda: program.poll() is not None)
        assert program.returncode == 0, program.returncode
        program = None

        # At 144 dots per inch the window is laid out half as large again, its font too.
        end_wine()
        set_dots_per_inch(wine, 144)
        end_wine()
        program = start(wine)
        window = wait_for('the main window at 144 dpi', lambda: started(program),
                          STARTUP_TIMEOUT)
        assert geometry(window)[2:] == (1032, 789), geometry(window)
        assert '\t执行更名\n' in wait_for('the controls', lambda: wine.texts(TITLE))
        wine.run(PROBE, 'close', TITLE)
        wait_for('the program to end', lambda: program.poll() is not None)
        program = None
    finally:
        if program:
            program.terminate()
            program.wait(30)
        end_wine()
        server.terminate()
        server.wait(30)
    print('Win32 window check passed')


if __name__ == '__main__':
    main()

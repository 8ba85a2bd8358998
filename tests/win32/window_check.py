#!/usr/bin/python3
"""The Win32 window under wine on a real X server (Xvfb), driven with xdotool as a user would
drive it: the inputs typed and picked from the keyboard, a preview whose table shows what the run
would write and that saves nothing, a counting run whose workbook is read back with openpyxl, its
undo, then a failing run whose error box says why and leaves the workbook as it was; the Excel
engine picked in the window's engine list, missing, then against the stand-in automation server
in a counting run and a failing one, each checked against the command line's run; then the
window once more at 144 dots per inch, laid out half as large again, and with wine set to be
Windows 7 and Windows 10, laid out as at first. What the display cannot
tell (the texts in a window, the cells of a table) is read with window_probe.exe.

Environment: EVERYSHEET_WINDOW (everysheet.exe), EVERYSHEET_WINDOW_PROBE (window_probe.exe),
EVERYSHEET_WINE_RUN (cmake/windows/wine-run and its prefix), EVERYSHEET_WORKBOOK_TOOL
(tests/app/workbook_tool.py), EVERYSHEET_WORK_DIR (a folder for the workbook and screenshots),
EVERYSHEET_CLI (everysheet-cli.exe), EVERYSHEET_FAKE_EXCEL (fake_excel.dll, the stand-in).
With --pictures DIR the screenshots for the README are saved there too.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app'))
from virtual_display import (VirtualDisplay, click, geometry, pictures_folder,  # noqa: E402
                             press, screenshot, sha256, showing, type_into, union, wait_for,
                             xdotool)

PROGRAM = os.environ['EVERYSHEET_WINDOW']
PROBE = os.environ['EVERYSHEET_WINDOW_PROBE']
WINE_RUN = os.environ['EVERYSHEET_WINE_RUN'].split()
TOOL = os.environ['EVERYSHEET_WORKBOOK_TOOL']
WORK = os.path.abspath(os.environ.get('EVERYSHEET_WORK_DIR', 'window-check'))
CLI = os.environ['EVERYSHEET_CLI']
FAKE_EXCEL = os.environ['EVERYSHEET_FAKE_EXCEL']

TITLE = 'excel单元格批量修改'
# Where the controls are in the window's client area (96 dots per inch, as wine has them).
EDIT3 = (300, 323)
START = (343, 372)
PREVIEW = (453, 372)
UNDO = (579, 372)
ENGINES = (632, 323)
# The start button's face while a run is going, as the Qt window's skin has it.
BUSY_FACE = '#8FB3AC'
BUSY_PROBE = (310, 385)
FAKE_EXCEL_CLSID = '{6E1F0C3A-5B2D-4C7E-9A41-3D8B2F6C9E10}'
# Long enough for a first start of wine in a fresh prefix on a loaded machine.
STARTUP_TIMEOUT = 300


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

    def rows(self, title):
        """The column headers and the rows of the list view in the window |title|, each a list
        of its cells' texts; None while the window is not up."""
        result = self.run(PROBE, 'rows', title)
        if result.returncode != 0:
            return None
        return [line.split('\t') for line in result.stdout.decode('utf-8').splitlines()]


def start(wine, name):
    """The program started; what it and wine write to stderr goes to WORK/|name|.stderr."""
    with open(os.path.join(WORK, name + '.stderr'), 'wb') as errors:
        program = subprocess.Popen(WINE_RUN + [PROGRAM], env=wine.environment,
                                   stdout=subprocess.DEVNULL, stderr=errors)
    program.errors = errors.name
    return program


def started(program):
    if program.poll() is not None:
        with open(program.errors, encoding='utf-8', errors='replace') as errors:
            said = errors.read()
        raise RuntimeError(f'the program ended with status {program.returncode}: {said}')
    return showing(re.escape(TITLE))


def end_wine():
    """Ends the prefix's wine session (its programs have ended), so that the next start reads
    its settings anew and draws on the display it is given. Ended here, not left to end on its
    own a moment later: a program started as a session ends on its own fails."""
    subprocess.run(WINE_RUN[:1] + ['--release'] + WINE_RUN[1:], timeout=120, check=False)


def set_dots_per_inch(wine, dpi):
    wine.run('reg', 'add', r'HKCU\Control Panel\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD',
             '/d', str(dpi), '/f')


def windows_path(path):
    return 'Z:' + path.replace('/', '\\')


def pixel(window, point):
    """The colour at |point| of |window|'s client area, as #RRGGBB."""
    x, y, _, _ = geometry(window)
    out = subprocess.run(['import', '-window', 'root', '-crop',
                          '1x1+%d+%d' % (x + point[0], y + point[1]), '+repage', '-depth', '8',
                          'txt:-'], capture_output=True, text=True, check=True).stdout
    return out.split()[-2] if '#' in out else out


def excel_runs(wine, window, workbook, original):
    """The Excel engine picked in the engine list. Without Excel the run ends with the message
    the command line prints. Then the stand-in automation server is registered as
    "Excel.Application": a counting run makes exactly the calls the command line's run makes and
    saves once; a run the server fails midway shows the engine's message in the error box, as
    the command line prints it, quits Excel and saves nothing."""
    book = windows_path(workbook)
    window_record = os.path.join(WORK, 'excel-window')
    cli_record = os.path.join(WORK, 'excel-cli')

    def set_up(*extra):
        for folder in (window_record, cli_record):
            os.makedirs(folder, exist_ok=True)
            for name in ('journal.txt', 'books.txt'):
                if os.path.exists(os.path.join(folder, name)):
                    os.remove(os.path.join(folder, name))
            with open(os.path.join(folder, 'setup.txt'), 'w', encoding='utf-8') as setup:
                setup.write(f'workbook\t{book}\t3\n')
                for sheet in (1, 2, 3):
                    setup.write(f'cell\t{book}\t{sheet}\t10\t1\told\n')
                for line in extra:
                    setup.write(line + '\n')

    def record(folder):
        """The journal and the workbook as saved, once every object has been released."""
        def read():
            try:
                with open(os.path.join(folder, 'books.txt'), encoding='utf-8') as books:
                    lines = books.read().splitlines()
                with open(os.path.join(folder, 'journal.txt'), encoding='utf-8') as journal:
                    calls = journal.read().splitlines()
            except FileNotFoundError:
                return None
            return (calls, lines) if 'live\t0' in lines else None
        return wait_for('the stand-in to be released', read)

    def cli_run():
        result = subprocess.run(
            WINE_RUN + [CLI, '--engine', 'excel', '--operation', 'count-up', '--param1', 'W%d',
                        '--param2', '1', book],
            env=dict(wine.environment, EVERYSHEET_FAKE_EXCEL=windows_path(cli_record)),
            capture_output=True, check=False, timeout=120)
        return result.returncode, result.stderr.decode('utf-8').replace('\r\n', '\n')

    def error_text():
        error_box = wait_for('the error box', lambda: showing('everysheet'))
        shown = wait_for('the error text', lambda: wine.texts('everysheet'))
        press(error_box, 'Return')
        wait_for('the error box to close', lambda: showing('everysheet') is None)
        return shown

    saved_cells = lambda values: [f'cell\t{book.lower()}\t{k}\t10\t1\tbstr {v}'
                                  for k, v in zip((1, 2, 3), values)]

    # The engine list: automatic first, then the native engine, Excel and WPS last.
    assert '\t自动\n' in wine.texts(TITLE), 'the engine list does not start on automatic'
    click(window, ENGINES)
    xdotool('key', '--delay', '20', 'End', 'Up', 'Return')
    type_into(window, EDIT3, '1')
    wait_for('Excel picked', lambda: (lambda t: t and '\tExcel\n' in t and '\t1\n' in t)(
        wine.texts(TITLE)))

    # No Excel installed: the engine's message, in the command line's words.
    wine.run('reg', 'delete', r'HKCR\Excel.Application', '/f')
    missing = '需要 Microsoft Excel，但这台电脑没有安装它（找不到 Excel.Application）'
    click(window, START)
    shown = error_text()
    assert f'\t{missing}.\n' in shown, shown
    refused = cli_run()
    assert refused == (1, f'everysheet-cli: {book}: {missing}\n'), refused
    assert sha256(workbook) == original, 'the run without Excel changed the workbook'

    wine.run('regsvr32', '/s', windows_path(FAKE_EXCEL))
    wine.run('reg', 'add', r'HKCR\Excel.Application\CLSID', '/ve', '/d', FAKE_EXCEL_CLSID, '/f')

    # The counting run. While its notice is up the run is still going: the start button wears
    # the busy face, and loses it when the run is over.
    set_up()
    click(window, START)
    notice = wait_for('the completion notice', lambda: showing('提示'))
    assert pixel(window, BUSY_PROBE) == BUSY_FACE, pixel(window, BUSY_PROBE)
    press(notice, 'Return')
    wait_for('the notice to close', lambda: showing('提示') is None)
    wait_for('the run to end', lambda: '\t已保存' in (wine.texts(TITLE) or ''))
    wait_for('the start button to look ready', lambda: pixel(window, BUSY_PROBE) != BUSY_FACE)
    calls, books = record(window_record)
    assert f'saves\t{book.lower()}\t1' in books, books
    for line in saved_cells(('W1', 'W2', 'W3')):
        assert line in books, (line, books)
    ran = cli_run()
    assert ran == (0, ''), ran
    assert record(cli_record)[0] == calls, (calls, record(cli_record)[0])
    assert sha256(workbook) == original, 'Excel\'s run touched the file itself'

    # The failing run: the server refuses the second worksheet's cell.
    message = "The cell or chart you're trying to change is on a protected sheet"
    set_up(f'fail\tValue\t2\t0\t800A03EC\t{message}.')
    click(window, START)
    shown = error_text()
    assert f'\t{message}.\n' in shown, shown
    calls, books = record(window_record)
    assert calls[-1] == 'Application.Quit method()', calls
    assert f'saves\t{book.lower()}\t0' in books, books
    for line in saved_cells(('old', 'old', 'old')):
        assert line in books, (line, books)
    refused = cli_run()
    assert refused == (1, f'everysheet-cli: {book}: {message}\n'), refused
    assert record(cli_record)[0] == calls, (calls, record(cli_record)[0])
    assert sha256(workbook) == original, 'the failing run changed the workbook'


def main():
    pictures = pictures_folder()
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    workbook = os.path.join(WORK, 'week.xlsx')
    subprocess.run(['/usr/bin/python3', TOOL, 'make', workbook], check=True)
    original = sha256(workbook)

    server = VirtualDisplay(1600, 1200)
    wine = Wine(dict(os.environ, DISPLAY=server.start(),
                     EVERYSHEET_FAKE_EXCEL=windows_path(os.path.join(WORK, 'excel-window'))))
    program = None
    try:
        # Chinese in the system's own boxes: wine's message font takes its missing characters
        # from the AR PL UMing face, as Windows takes them from its Chinese fonts.
        for face in ('Tahoma', 'Microsoft Sans Serif', 'MS Shell Dlg', 'MS Shell Dlg 2'):
            wine.run('reg', 'add',
                     r'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink',
                     '/v', face, '/t', 'REG_MULTI_SZ', '/d', 'uming.ttc,AR PL UMing CN', '/f')
        set_dots_per_inch(wine, 96)
        end_wine()

        program = start(wine, 'window-96dpi')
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
        assert '\t共 3 张工作表，其中 3 张的单元格会改变。工作簿还没有改动。\n' in shown, shown
        table = wine.rows('预览：week.xlsx')
        assert table == [['工作表', '原来的内容', '运行后的内容'], ['第1周', 'a', 'W1'],
                         ['第2周', 'b', 'W2'], ['第3周', 'c', 'W3']], table
        press(preview, 'Escape')
        wait_for('the preview to close', lambda: showing('预览：week.xlsx') is None)
        assert sha256(workbook) == original, 'the preview changed the workbook'

        # The run: the completion notice, then the workbook as openpyxl reads it.
        click(window, START)
        notice = wait_for('the completion notice', lambda: showing('提示'))
        assert '软件圆满完全您交给的任务！' in wait_for('the notice text',
                                                lambda: wine.texts('提示')), 'notice text'
        press(notice, 'Return')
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
        press(notice, 'Return')
        wait_for('the undo notice to close', lambda: showing('提示') is None)
        assert sha256(workbook) == original, 'the undo did not give back the original bytes'

        # A failing run: a start number that is no number. The error box says so, captioned
        # with the program's name, and the workbook stays as it is.
        type_into(window, EDIT3, 'abc')
        wait_for('Parameter 2', lambda: '\tabc\n' in (wine.texts(TITLE) or ''))
        click(window, START)
        error_box = wait_for('the error box', lambda: showing('everysheet'))
        message = wait_for('the error text', lambda: wine.texts('everysheet'))
        assert "\t'abc' 不是一个有效的整形值.\n" in message, message
        if pictures:
            time.sleep(0.5)  # a picture only: the box has drawn itself
            screenshot(os.path.join(pictures, 'win32-error.png'),
                       union(main_box, geometry(error_box)))
        press(error_box, 'Return')
        wait_for('the error box to close', lambda: showing('everysheet') is None)
        assert sha256(workbook) == original, 'the failing run changed the workbook'

        excel_runs(wine, window, workbook, original)

        # Closing the window ends the program.
        wine.run(PROBE, 'close', TITLE)
        wait_for('the program to end', lambda: program.poll() is not None)
        assert program.returncode == 0, program.returncode
        program = None

        # At 144 dots per inch the window is laid out half as large again, its font too.
        end_wine()
        set_dots_per_inch(wine, 144)
        end_wine()
        program = start(wine, 'window-144dpi')
        window = wait_for('the main window at 144 dpi', lambda: started(program),
                          STARTUP_TIMEOUT)
        assert geometry(window)[2:] == (1032, 789), geometry(window)
        assert '\t执行更名\n' in wait_for('the controls', lambda: wine.texts(TITLE))
        wine.run(PROBE, 'close', TITLE)
        wait_for('the program to end', lambda: program.poll() is not None)
        program = None

        # As Windows 7 and as Windows 10, at 96 dots per inch: laid out and drawn the same.
        set_dots_per_inch(wine, 96)
        for version, picture in (('win7', 'win32-windows7.png'), ('win10', 'win32-windows10.png')):
            end_wine()
            wine.run('reg', 'add', r'HKCU\Software\Wine', '/v', 'Version', '/d', version, '/f')
            end_wine()
            program = start(wine, 'window-' + version)
            window = wait_for(f'the main window as {version}', lambda: started(program),
                              STARTUP_TIMEOUT)
            assert geometry(window)[2:] == (688, 526), (version, geometry(window))
            controls = wait_for('the controls', lambda: wine.texts(TITLE))
            assert '\t执行更名\n' in controls, controls
            if pictures:
                screenshot(os.path.join(pictures, picture), geometry(window))
            wine.run(PROBE, 'close', TITLE)
            wait_for('the program to end', lambda: program.poll() is not None)
            assert program.returncode == 0, (version, program.returncode)
            program = None
    finally:
        wine.run('reg', 'delete', r'HKCU\Software\Wine', '/v', 'Version', '/f')
        if program:
            program.terminate()
            program.wait(30)
        wine.run('reg', 'delete', r'HKCR\Excel.Application', '/f')
        end_wine()
        server.stop()
    print('Win32 window check passed')


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""`cmake --install` into a folder of its own (DESTDIR, prefix /usr/local): every file the
installation promises is there and valid, and the installed programs work from there, the
command line's LibreOffice engine too (its module found from the installed programs' folder).

Arguments: the build folder, the project's folder, the project's version, and --libreoffice
for the run through the LibreOffice engine.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

BUILD, SOURCE = (os.path.abspath(a) for a in sys.argv[1:3])
VERSION = sys.argv[3]
LIBREOFFICE = '--libreoffice' in sys.argv
PREFIX = '/usr/local'
STAGE = os.path.join(BUILD, 'packaging-check', 'libreoffice' if LIBREOFFICE else 'native')
ROOT = STAGE + PREFIX
ENVIRONMENT = dict(os.environ, LC_ALL='C.UTF-8', LANGUAGE='', QT_QPA_PLATFORM='offscreen')

EXPECTED = [
    'bin/everysheet',
    'bin/everysheet-cli',
    'share/applications/everysheet.desktop',
    'share/metainfo/org.example.everysheet.metainfo.xml',
    'share/bash-completion/completions/everysheet-cli',
    'share/man/man1/everysheet.1.gz',
    'share/man/man1/everysheet-cli.1.gz',
    'share/doc/everysheet/copyright',
    'share/doc/everysheet/changelog.gz',
    'share/icons/hicolor/scalable/apps/everysheet.svg',
] + [f'share/icons/hicolor/{size}x{size}/apps/everysheet.png'
     for size in (16, 22, 24, 32, 48, 64, 128, 256)]


def run(command, **options):
    return subprocess.run(command, env=ENVIRONMENT, capture_output=True, text=True, **options)


def check_files(failures):
    expected = list(EXPECTED)
    if os.path.exists(os.path.join(BUILD, 'lib/everysheet/everysheet-libreoffice.so')):
        expected.append('lib/everysheet/everysheet-libreoffice.so')
    for path in expected:
        if not os.path.isfile(os.path.join(ROOT, path)):
            failures.append(f'not installed: {PREFIX}/{path}')
    for size in (16, 256):
        with open(os.path.join(ROOT, f'share/icons/hicolor/{size}x{size}/apps/everysheet.png'),
                  'rb') as icon:
            header = icon.read(24)
        width, height = int.from_bytes(header[16:20], 'big'), int.from_bytes(header[20:24], 'big')
        if (width, height) != (size, size):
            failures.append(f'the {size} px icon is {width} x {height}')


def check_desktop_entry(failures):
    path = os.path.join(ROOT, 'share/applications/everysheet.desktop')
    result = run(['desktop-file-validate', path])
    if result.returncode != 0 or result.stdout.strip():
        failures.append(f'desktop-file-validate: {result.stdout}{result.stderr}')
    entry = dict(line.split('=', 1) for line in open(path, encoding='utf-8')
                 if '=' in line)
    if entry['Exec'].strip() != 'everysheet %f':
        failures.append(f"Exec={entry['Exec'].strip()}")
    types = set(entry['MimeType'].strip().strip(';').split(';'))
    wanted = {'application/vnd.ms-excel',
              'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
              'application/vnd.ms-excel.sheet.macroEnabled.12',
              'application/vnd.oasis.opendocument.spreadsheet'}
    if types != wanted:
        failures.append(f'MimeType: {sorted(types)}')


def check_metainfo(failures):
    path = os.path.join(ROOT, 'share/metainfo/org.example.everysheet.metainfo.xml')
    result = run(['appstreamcli', 'validate', '--no-net', path])
    if result.returncode != 0:
        failures.append(f'appstreamcli validate: {result.stdout}{result.stderr}')
    newest = ElementTree.parse(path).getroot().find('releases/release').get('version')
    if newest != VERSION:
        failures.append(f'the metainfo\'s newest release is {newest}, the project is {VERSION}')
    with gzip.open(os.path.join(ROOT, 'share/doc/everysheet/changelog.gz'), 'rt') as changelog:
        first = changelog.readline()
    if not first.startswith(f'everysheet ({VERSION})'):
        failures.append(f'the changelog\'s newest entry: {first.strip()}')


def check_versions(failures):
    with open(os.path.join(SOURCE, 'LICENSE'), encoding='utf-8') as licence:
        copyright_line = next(line.strip() for line in licence if line.startswith('Copyright'))
    for program in ('everysheet', 'everysheet-cli'):
        result = run([os.path.join(ROOT, 'bin', program), '--version'])
        lines = result.stdout.splitlines()
        if (result.returncode != 0 or lines[:2] != [f'{program} {VERSION}', copyright_line]
                or not any('MIT' in line for line in lines)):
            failures.append(f'{program} --version: {result.returncode} {result.stdout!r}')
    page = gzip.open(os.path.join(ROOT, 'share/man/man1/everysheet-cli.1.gz'), 'rt').read()
    for option in re.findall(r'^\s+(--[a-z][a-z0-9-]*)', run(
            [os.path.join(ROOT, 'bin/everysheet-cli'), '--help']).stdout, re.M):
        if option.replace('-', r'\-') not in page:
            failures.append(f'the man page of everysheet-cli does not name {option}')


def check_run(failures):
    """A counting run with the installed command line, through the engine the check is for."""
    tool = os.path.join(SOURCE, 'tests/app/workbook_tool.py')
    workbook = os.path.join(STAGE, 'week.xlsx')
    subprocess.run(['/usr/bin/python3', tool, 'make', workbook], check=True)
    engine = 'libreoffice' if LIBREOFFICE else 'native'
    result = run([os.path.join(ROOT, 'bin/everysheet-cli'), '--operation', 'count-up',
                  '--param1', 'W%d', '--param2', '7', '--engine', engine, '--quiet', workbook])
    if result.returncode != 0:
        failures.append(f'the installed everysheet-cli --engine {engine}: {result.stderr}')
        return
    cells = run(['/usr/bin/python3', tool, 'dump', workbook]).stdout.splitlines()
    if [line.split(',')[0] for line in cells] != ['["W7"', '["W8"', '["W9"']:
        failures.append(f'after the run through {engine}: {cells}')


def main():
    shutil.rmtree(STAGE, ignore_errors=True)
    result = subprocess.run(['cmake', '--install', BUILD, '--prefix', PREFIX],
                            env=dict(os.environ, DESTDIR=STAGE), capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f'cmake --install failed:\n{result.stdout}{result.stderr}')
    outside = [line for line in result.stdout.splitlines()
               if line.startswith('-- Installing') and STAGE not in line]
    if outside:
        sys.exit('installed outside DESTDIR:\n' + '\n'.join(outside))
    failures = []
    if LIBREOFFICE:
        check_run(failures)
    else:
        for check in (check_files, check_desktop_entry, check_metainfo, check_versions,
                      check_run):
            check(failures)
    if failures:
        print('\n'.join(failures))
        sys.exit(1)
    print(f'installed into {STAGE}: every file there and valid; the installed programs work')


if __name__ == '__main__':
    main()

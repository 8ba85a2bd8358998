#!/usr/bin/python3
"""The programs start on Windows 7 SP1: every function their import tables name is one that
Windows 7 SP1 exports, by the list in windows7_exports.txt (a program that imports one more
does not start there at all: the loader refuses it). Functions of later systems are looked up
at run time instead.

Usage: import_check.py OBJDUMP PROGRAM.exe...
"""

import os
import re
import subprocess
import sys

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'windows7_exports.txt')


def known_exports():
    known = set()
    with open(LIST, encoding='utf-8') as listed:
        for line in listed:
            fields = line.split('#', 1)[0].split()
            if fields:
                known.add((fields[0].lower(), fields[1]))
    return known


def imports(objdump, program):
    """(library, function) of each function |program| imports by name; by ordinal as '#N'."""
    table = subprocess.run([objdump, '-p', program], check=True, capture_output=True,
                           text=True).stdout
    found, library = [], None
    for line in table.splitlines():
        named = re.match(r'\s*DLL Name: (\S+)', line)
        if named:
            library = named.group(1).lower()
            continue
        entry = re.match(r'\s+[0-9a-f]+\s+(\d+)\s+(\S+)?\s*$', line)
        if library and entry:
            found.append((library, entry.group(2) or '#' + entry.group(1)))
    return found


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    known = known_exports()
    failed = False
    for program in programs:
        imported = imports(objdump, program)
        if not imported:
            print(f'{program}: no import table read')
            failed = True
        for library, function in sorted(set(imported)):
            if (library, function) not in known:
                print(f'{os.path.basename(program)}: imports {library} {function}, which is not '
                      f'among what Windows 7 SP1 exports ({os.path.basename(LIST)})')
                failed = True
    if not failed:
        print(f'{len(programs)} programs import only what Windows 7 SP1 exports')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())

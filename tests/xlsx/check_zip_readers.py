#!/usr/bin/python3
"""What unzip -t and Python's zipfile make of the packages the zip writer's test wrote under
wine (the Windows program cannot start the Linux readers itself).

    check_zip_readers.py FOLDER
"""

import os
import subprocess
import sys
import zipfile


def main(folder):
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    if not names:
        print(f'no packages in {folder}')
        return 1
    faults = []
    for name in names:
        path = os.path.join(folder, name)
        if subprocess.run(['unzip', '-tqq', path], capture_output=True).returncode != 0:
            faults.append(f'{name}: unzip')
        with zipfile.ZipFile(path) as package:
            if package.testzip() is not None or package.comment != b'comment':
                faults.append(f'{name}: zipfile')
        os.remove(path)
    print('\n'.join(faults) or f'{len(names)} packages read cleanly')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))

#!/usr/bin/python3
"""The least that a save which rewrites every worksheet costs: copy a workbook's entries into a
new package, inflating and deflating each worksheet again with zlib (level 6) and copying the
others as stored, then flush it and rename it over the workbook. No XML is looked at."""

import os
import shutil
import sys
import zipfile

path = sys.argv[1]
temporary = path + '.new'
with zipfile.ZipFile(path) as source, \
        zipfile.ZipFile(temporary, 'w', zipfile.ZIP_DEFLATED, compresslevel=6,
                        allowZip64=True) as target:
    for info in source.infolist():
        if info.filename.startswith('xl/worksheets/'):
            with source.open(info) as data, target.open(info.filename, 'w',
                                                        force_zip64=True) as out:
                shutil.copyfileobj(data, out, 1 << 20)
        else:
            target.writestr(info, source.read(info))
with open(temporary, 'rb+') as f:
    os.fsync(f.fileno())
os.replace(temporary, path)

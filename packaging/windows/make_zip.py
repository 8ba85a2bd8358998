#!/usr/bin/python3
"""make_zip.py FOLDER ZIP: the portable archive of FOLDER, its names readable where users open
it. Windows' own zip folders (7, and 10 before 1903) read a name in the system's OEM code page
and ignore the UTF-8 flag, so a Chinese name is stored in GBK (code page 936, Chinese Windows'
OEM code page) and, in Info-ZIP's Unicode Path field (0x7075), in UTF-8 for the tools that read
that (7-Zip, unzip); an ASCII name as it is."""

import os
import struct
import sys
import zipfile
import zlib


class OemName(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        try:
            return self.filename.encode('ascii'), self.flag_bits
        except UnicodeEncodeError:
            return self.filename.encode('gbk'), self.flag_bits


def add(archive, path, name):
    info = OemName.from_file(path, name)
    info.compress_type = zipfile.ZIP_DEFLATED
    if not name.isascii():
        utf8 = name.encode('utf-8')
        field = struct.pack('<BI', 1, zlib.crc32(name.encode('gbk'))) + utf8
        info.extra = struct.pack('<HH', 0x7075, len(field)) + field
    with open(path, 'rb') as content:
        archive.writestr(info, content.read())


def main():
    folder, target = sys.argv[1], sys.argv[2]
    top = os.path.basename(os.path.normpath(folder))
    with zipfile.ZipFile(target, 'w') as archive:
        for name in sorted(os.listdir(folder)):
            add(archive, os.path.join(folder, name), top + '/' + name)


if __name__ == '__main__':
    main()

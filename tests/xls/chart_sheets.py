"""Puts chart sheets between the worksheets of an .xls that LibreOffice wrote. LibreOffice has
no chart sheets of its own (it writes every sheet as a worksheet), so the chart sheets are made
from the chart it embeds in a worksheet: its chart substream, moved out to the top level under a
BOUNDSHEET8 entry of type chart, as Excel keeps a chart sheet. Whatever names a sheet by its
place (EXTERNSHEET, sheet-level NAME records, TABID) and whatever holds a stream position
(BOUNDSHEET8, INDEX, EXTSST) is kept right. The compound file written holds the Workbook stream
alone.

    add_chart_sheets(source, target, {worksheet index: number of chart sheets after it},
                     very_hidden={worksheet index, ...})
"""

import struct

from xlrd import compdoc

BOF, EOF, BOUNDSHEET, INDEX, EXTSST = 0x0809, 0x000A, 0x0085, 0x020B, 0x00FF
EXTERNSHEET, SUPBOOK, NAME, TABID = 0x0017, 0x01AE, 0x0018, 0x013D
CHART = 0x0020


def records(data, start=0, end=None):
    end = len(data) if end is None else end
    pos, out = start, []
    while pos + 4 <= end:
        kind, length = struct.unpack_from('<HH', data, pos)
        out.append((kind, pos, data[pos + 4:pos + 4 + length]))
        pos += 4 + length
    return out


def record(kind, body):
    return struct.pack('<HH', kind, len(body)) + body


def substream_end(data, bof):
    depth = 0
    for kind, pos, body in records(data, bof):
        if kind == BOF:
            depth += 1
        if kind == EOF:
            depth -= 1
            if depth == 0:
                return pos + 4 + len(body)
    raise ValueError('substream without EOF')


def embedded_chart(data, sheets):
    """The bytes of the first chart substream embedded in a worksheet."""
    for bof in sheets:
        end = substream_end(data, bof)
        for kind, pos, body in records(data, bof, end)[1:]:
            if kind == BOF and struct.unpack_from('<H', body, 2)[0] == CHART:
                return data[pos:substream_end(data, pos)]
    raise ValueError('no embedded chart')


def compound_file(stream):
    """A version 3 compound file whose root storage holds |stream| as "Workbook"."""
    sector = 512
    stream = stream + b'\0' * (-len(stream) % sector)
    if len(stream) < 4096:
        stream += b'\0' * (4096 - len(stream))
    stream_sectors = len(stream) // sector
    fat_sectors = 1
    while (fat_sectors + 1 + stream_sectors) > fat_sectors * 128:
        fat_sectors += 1
    assert fat_sectors <= 109
    # Sectors: the FAT, the directory, the stream.
    fat = [0xFFFFFFFD] * fat_sectors + [0xFFFFFFFE]
    first = len(fat)
    fat += [first + k + 1 for k in range(stream_sectors - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (fat_sectors * 128 - len(fat))

    def entry(name, kind, child, start, size):
        encoded = (name + '\0').encode('utf-16-le') if name else b''
        return (encoded.ljust(64, b'\0') + struct.pack('<HBB', len(encoded), kind, 1)
                + struct.pack('<III', 0xFFFFFFFF, 0xFFFFFFFF, child) + b'\0' * 16
                + struct.pack('<I', 0) + b'\0' * 16 + struct.pack('<III', start, size, 0))

    directory = (entry('Root Entry', 5, 1, 0xFFFFFFFE, 0)
                 + entry('Workbook', 2, 0xFFFFFFFF, first, len(stream))
                 + entry('', 0, 0xFFFFFFFF, 0, 0) * 2)
    header = (b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1' + b'\0' * 16
              + struct.pack('<HHHHH', 0x3E, 3, 0xFFFE, 9, 6) + b'\0' * 6
              + struct.pack('<9I', 0, fat_sectors, fat_sectors, 0, 4096, 0xFFFFFFFE, 0,
                            0xFFFFFFFE, 0)
              + b''.join(struct.pack('<I', k) for k in range(fat_sectors)))
    header += b'\xff' * (sector - len(header))
    return header + struct.pack(f'<{len(fat)}I', *fat) + directory + stream


def add_chart_sheets(source, target, after, very_hidden=()):
    """|after|: {worksheet index: how many chart sheets follow it}; the worksheets whose
    indexes are in |very_hidden| become very hidden (LibreOffice writes hidden at most)."""
    data = compdoc.CompDoc(open(source, 'rb').read()).get_named_stream('Workbook')
    globals_records = []
    for kind, pos, body in records(data):
        globals_records.append((kind, pos, body))
        if kind == EOF:
            break
    globals_end = globals_records[-1][1] + 4
    sheets = [(pos, body) for kind, pos, body in globals_records if kind == BOUNDSHEET]
    bofs = [struct.unpack_from('<I', body)[0] for _, body in sheets]
    chart = embedded_chart(data, bofs)
    # Old sheet index -> new one; the chart sheets' names.
    new_index, charts, count = [], {}, 0
    for i in range(len(sheets)):
        new_index.append(count)
        count += 1
        charts[i] = []
        for _ in range(after.get(i, 0)):
            charts[i].append(f'图表{sum(len(c) for c in charts.values())}')
            count += 1
    self_book = None
    supbooks = 0

    def remap_tab(tab):
        return new_index[tab] if 0 <= tab < len(new_index) else tab

    # The globals, with the positions of BOUNDSHEET8 fields to fill in once the sheets lie.
    out = b''
    fields = []  # (offset of lbPlyPos in out, ('sheet', i) or ('chart', i, k))
    for kind, pos, body in globals_records:
        if kind == BOUNDSHEET:
            i = bofs.index(struct.unpack_from('<I', body)[0])
            if i in very_hidden:
                body = body[:4] + b'\x02' + body[5:]
            fields.append((len(out) + 4, ('sheet', i)))
            out += record(kind, body)
            for k, name in enumerate(charts[i]):
                encoded = name.encode('utf-16-le')
                fields.append((len(out) + 4, ('chart', i, k)))
                out += record(BOUNDSHEET, struct.pack('<IBBBB', 0, 0, 2, len(name), 1) + encoded)
            continue
        if kind == SUPBOOK:
            if len(body) == 4 and body[2:4] == b'\x01\x04':
                self_book = supbooks
                body = struct.pack('<H', count) + body[2:]
            supbooks += 1
        elif kind == EXTERNSHEET and self_book is not None:
            xtis = struct.unpack_from('<H', body)[0]
            new = bytearray(body)
            for k in range(xtis):
                book, first, last = struct.unpack_from('<Hhh', body, 2 + 6 * k)
                if book == self_book:
                    struct.pack_into('<Hhh', new, 2 + 6 * k, book, remap_tab(first),
                                     remap_tab(last))
            body = bytes(new)
        elif kind == NAME and len(body) >= 10:
            tab = struct.unpack_from('<H', body, 8)[0]
            if tab > 0:
                body = body[:8] + struct.pack('<H', remap_tab(tab - 1) + 1) + body[10:]
        elif kind == TABID:
            ids = list(struct.unpack(f'<{len(body) // 2}H', body))
            fresh = max(ids, default=0) + 1
            new_ids = []
            for i, tab in enumerate(ids):
                new_ids.append(tab)
                for _ in charts.get(i, []):
                    new_ids.append(fresh)
                    fresh += 1
            body = struct.pack(f'<{len(new_ids)}H', *new_ids)
        elif kind == EXTSST:
            shift = len(out) - pos  # the SST lies before EXTSST; it moved as far as EXTSST did
            new = bytearray(body)
            for k in range(2, len(body) - 7, 8):
                struct.pack_into('<I', new, k, struct.unpack_from('<I', body, k)[0] + shift)
            body = bytes(new)
        out += record(kind, body)
    out += data[globals_end:min(bofs)]
    # The substreams in their order, each worksheet followed by its chart sheets.
    places = {}
    for i in sorted(range(len(bofs)), key=lambda i: bofs[i]):
        start, end = bofs[i], substream_end(data, bofs[i])
        places[('sheet', i)] = len(out)
        body = bytearray(data[start:end])
        shift = len(out) - start
        for kind, pos, rec in records(data, start, end):
            if kind == INDEX and len(rec) >= 16:
                for k in [12] + list(range(16, len(rec) - 3, 4)):
                    value = struct.unpack_from('<I', rec, k)[0]
                    if value:
                        struct.pack_into('<I', body, pos - start + 4 + k, value + shift)
                break
        out += bytes(body)
        for k in range(len(charts[i])):
            places[('chart', i, k)] = len(out)
            out += chart
    out += data[max(substream_end(data, b) for b in bofs):]
    out = bytearray(out)
    for field, key in fields:
        struct.pack_into('<I', out, field, places[key])
    with open(target, 'wb') as f:
        f.write(compound_file(bytes(out)))

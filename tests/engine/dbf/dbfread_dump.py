#!/usr/bin/python3
"""Dumps a .dbf through dbfread (Debian's python3-dbfread), in the dump format
of `quorvane-cli dump`: a tab-separated line of field names, then one line per
row, text escaped (\\\\ \\t \\n \\r, other control characters as \\xhh).

dbfread is an independent reader used as a test oracle. Its values are
converted to the dump form field type by field type; where this program reads
a table differently on purpose, the difference is applied here, each one named:

  encoding      a code page mark of 0 or one dbfread does not know reads as
                Windows-1252 (0xF0: UTF-8); bytes a code page lacks become
                U+FFFD instead of failing
  timestamps    date-times show their milliseconds when not zero (dbfread
                gives microseconds of a float division: rounded to the ms)
  nullflags     fields whose NULL bit is set in the hidden _NullFlags field
                are blank, and _NullFlags itself is not a field
  varchar       a V value whose length bit is set in _NullFlags is as long
                as its last byte says (dbfread keeps the whole field)
  db4-memos     a dBase IV memo block's length counts its 8-byte header
                (dbfread reads 8 bytes too many and cuts at 0x1F)
  soft-breaks   dBase memos lose their soft line breaks (0x8D 0x0A)
  memo-text     an M field is text whatever its FPT block type says
  whole-records only whole records are rows (dbfread yields a cut-off last one)

Exit status: 0 dumped; 3 dbfread refuses the table (its error on stderr).
"""
import datetime
import decimal
import os
import struct
import sys

import dbfread
import dbfread.memo
from dbfread.codepages import codepages

SOFT_BREAK = b'\x8d\n'


def escape(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == '\\':
            out.append('\\\\')
        elif ch == '\t':
            out.append('\\t')
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\r':
            out.append('\\r')
        elif code < 0x20:
            out.append('\\x%02x' % code)
        else:
            out.append(ch)
    return ''.join(out)


def encoding_for(mark):
    if mark in codepages and mark != 0:
        return codepages[mark][0]
    return 'utf-8' if mark == 0xF0 else 'cp1252'


class DBase4Memo(dbfread.memo.DB4MemoFile):
    def __getitem__(self, index):
        if index <= 0:
            return None
        self._seek(index * 512)
        header = dbfread.memo.DB4MemoHeader.read(self.file)
        return self._read(max(0, header.length - 8)).replace(SOFT_BREAK, b'')


class DBase3Memo(dbfread.memo.DB3MemoFile):
    def __getitem__(self, index):
        data = super().__getitem__(index)
        return None if data is None else data.replace(SOFT_BREAK, b'')


def open_memofile(filename, dbversion):
    if filename.lower().endswith('.fpt'):
        return dbfread.memo.VFPMemoFile(filename)
    return DBase3Memo(filename) if dbversion == 0x83 else DBase4Memo(filename)


dbfread.dbf.open_memofile = open_memofile


def null_bits(fields):
    """Bit numbers of _NullFlags: (varlength bit, null bit) per field."""
    bits, n = {}, 0
    for f in fields:
        if f.type == '0':
            continue
        var = null = None
        if f.type in 'VQ':
            var, n = n, n + 1
        if (f.reserved1 & 0xFF) & 0x02:
            null, n = n, n + 1
        bits[f.name] = (var, null)
    return bits


def bit_set(flags, bit):
    return bit is not None and bit // 8 < len(flags) and (flags[bit // 8] >> (bit % 8)) & 1


def dump_value(field, value, encoding):
    if value is None:
        return ''
    if isinstance(value, bool):
        return 'True' if value else 'False'
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return '%.15g' % value
    if isinstance(value, decimal.Decimal):
        return format(value, 'f')
    if isinstance(value, datetime.datetime):
        millis = round(value.microsecond / 1000)
        text = value.replace(microsecond=0).strftime('%Y-%m-%d %H:%M:%S')
        if millis == 1000:  # a float a hair below the next second
            text = (value.replace(microsecond=0) + datetime.timedelta(seconds=1)).strftime('%Y-%m-%d %H:%M:%S')
            millis = 0
        return text + ('.%03d' % millis if millis else '')
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, bytes):
        if field.type == 'M':
            return escape(value.decode(encoding, errors='replace')) if value else ''
        return value.hex()
    return escape(value)


def whole_live_records(path, header):
    """How many live rows the whole records hold, as dbfread counts them."""
    size = os.path.getsize(path)
    whole = (size - header.headerlen) // header.recordlen if header.recordlen else 0
    live = 0
    with open(path, 'rb') as f:
        for i in range(whole):
            f.seek(header.headerlen + i * header.recordlen)
            flag = f.read(1)
            if flag == b'\x1a':
                break
            live += flag == b' '
    return live


def main(path):
    with open(path, 'rb') as f:
        head = f.read(32)
    try:
        encoding = encoding_for(head[29])
        table = dbfread.DBF(path, encoding=encoding, char_decode_errors='replace', recfactory=None)
        records = list(table.records)
    except Exception as e:  # dbfread's refusal is a result of this oracle
        print('%s: %s' % (type(e).__name__, e), file=sys.stderr)
        return 3
    records = records[:whole_live_records(path, table.header)]
    bits = null_bits(table.fields)
    flags_at = next((i for i, f in enumerate(table.fields) if f.type == '0'), None)
    out = sys.stdout
    out.write('\t'.join(escape(f.name) for f in table.fields if f.type != '0') + '\n')
    for record in records:
        flags = record[flags_at][1] if flags_at is not None else b''
        cells = []
        for f, (_, value) in zip(table.fields, record):
            if f.type == '0':
                continue
            var_bit, null_bit = bits.get(f.name, (None, None))
            if bit_set(flags, null_bit):
                value = None
            elif f.type == 'V' and value and bit_set(flags, var_bit):
                value = value[:ord(value[-1])] or None
            cells.append(dump_value(f, value, encoding))
        out.write('\t'.join(cells) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))

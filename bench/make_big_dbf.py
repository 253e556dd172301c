#!/usr/bin/python3
"""Writes a large dBase III table for the dump benchmark (never committed).

usage: make_big_dbf.py PATH ROWS [--memo]

Fields: NAME C(30), CODE C(10), QTY N(10,0), PRICE N(12,2), DAY D, OK L and
NOTE, a C(40) field, or with --memo a memo field with its .DBT (dBase III
layout: each note in its own 512-byte block, ended by 0x1A 0x1A). Every
tenth row has a blank NOTE.
"""
import struct
import sys


def fields(memo):
    return [(b'NAME', b'C', 30, 0), (b'CODE', b'C', 10, 0), (b'QTY', b'N', 10, 0), (b'PRICE', b'N', 12, 2),
            (b'DAY', b'D', 8, 0), (b'OK', b'L', 1, 0), (b'NOTE', b'M' if memo else b'C', 10 if memo else 40, 0)]


def header(rows, memo):
    fs = fields(memo)
    record_length = 1 + sum(f[2] for f in fs)
    header_length = 32 + 32 * len(fs) + 1
    out = struct.pack('<BBBBIHH20x', 0x83 if memo else 0x03, 126, 1, 1, rows, header_length, record_length)
    for name, kind, width, decimals in fs:
        out += struct.pack('<11sc4xBB14x', name, kind, width, decimals)
    return out + b'\r'


def note(i):
    return b'' if i % 10 == 0 else b'Note %d: the article is stored on shelf %d.' % (i, i % 97)


def main(path, rows, memo):
    dbt = open(path[:-4] + '.dbt', 'wb') if memo else None
    if dbt:
        dbt.write(struct.pack('<I', rows + 1) + b'\0' * 508)
    block = 1
    with open(path, 'wb') as out:
        out.write(header(rows, memo))
        chunk = []
        for i in range(rows):
            text = note(i)
            if dbt:
                if text:
                    dbt.write((text + b'\x1a\x1a').ljust(512, b'\0'))
                    cell = b'%10d' % block
                    block += 1
                else:
                    cell = b' ' * 10
            else:
                cell = text[:40].ljust(40)
            chunk.append(b' %-30s%-10s%10d%12.2f%08d%c%s' % (
                b'Article %d' % i, b'C%07d' % (i % 10000000), i % 5000, (i % 100000) / 100.0,
                20000101 + (i % 28), b'TF'[i % 2], cell))
            if len(chunk) == 10000:
                out.write(b''.join(chunk))
                chunk = []
        out.write(b''.join(chunk) + b'\x1a')
    if dbt:
        dbt.close()


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2]), '--memo' in sys.argv[3:])

#!/usr/bin/python3
"""Writes an import table for the import benchmark (never committed).

usage: make_import_dbf.py PATH ROWS [--memo] [--random ARTICLES]

A FoxPro table in code page 1250 whose field 0 names articles of a demo
company ("Articol 000001" ... in order, named as make-demo names them in its
default code page) and whose field 1 is the note: a C(60)
field, or with --memo a memo field in an .FPT (64-byte blocks). With
--random, the records name ROWS different articles of the ARTICLES of the
company, in a random order (the same at every run), as real import tables
come; it prints how many of them have an even number (the articles that
make-demo --notes gave a note).
"""
import random
import struct
import sys

# make-demo names the articles ending in 6 after products (DemoArticleName,
# src/data/demo_database.cpp).
PRODUCTS = ["Şurub înecat", "Ţeavă PPR", "Mâner uşă", "Garnitură robinet", "Şaibă plată",
            "Dop ţeavă", "Bucşă alamă", "Pânză flex", "Cheie fixă", "Brăţară inox"]


def article_name(i):
    if i % 10 != 6:
        return 'Articol %06d' % i
    return '%s %06d' % (PRODUCTS[(i // 10) % len(PRODUCTS)], i)


def main():
    path, rows = sys.argv[1], int(sys.argv[2])
    memo = '--memo' in sys.argv[3:]
    articles = list(range(1, rows + 1))
    if '--random' in sys.argv[3:]:
        count = int(sys.argv[sys.argv.index('--random') + 1])
        articles = random.Random(20).sample(range(1, count + 1), rows)
        print(sum(1 for a in articles if a % 2 == 0))
    fields = [(b'DENUMIRE', b'C', 40), (b'NOTA', b'M' if memo else b'C', 10 if memo else 60)]
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    with open(path, 'wb') as out:
        out.write(struct.pack('<BBBBIHH16xBB2x', 0xF5 if memo else 0x03, 126, 1, 1, rows, header_length,
                              record_length, 0x02 if memo else 0, 0xC8))
        for name, kind, width in fields:
            out.write(struct.pack('<11sc4xBB14x', name, kind, width, 0))
        out.write(b'\r')
        memo_blocks = []
        next_block = 8  # after the 512-byte header
        for i in articles:
            note = ('Nota noua %d pentru articol, cu diacritice: \xe2\xee' % i).encode('latin-1')
            record = b' ' + article_name(i).encode('cp1250').ljust(40)
            if memo:
                block = struct.pack('>II', 1, len(note)) + note
                block += b'\0' * (-len(block) % 64)
                memo_blocks.append(block)
                record += str(next_block).rjust(10).encode()
                next_block += len(block) // 64
            else:
                record += note.ljust(60)[:60]
            out.write(record)
        out.write(b'\x1a')
    if memo:
        with open(path[:-4] + '.fpt', 'wb') as fpt:
            fpt.write(struct.pack('>I2xH', next_block, 64) + b'\0' * 504)
            for block in memo_blocks:
                fpt.write(block)


if __name__ == '__main__':
    main()

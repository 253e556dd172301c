#!/usr/bin/python3
"""Writes dBase/FoxPro tables with memos through python3-dbf, a writer this
reader was not built against, into the directory given: FoxPro 2.x, Visual
FoxPro and dBase III, each in Windows-1250 and DOS-852, Romanian text, some
rows deleted. Prints the names of the tables written, one a line."""
import datetime
import os
import sys

import dbf

ROWS = [
    ('Şcoală veche', 'Învăţătorul a spus: "Bună ziua!"\r\nA doua linie: ăâîşţ ĂÂÎŞŢ', 12, True),
    ('  spaţiu în faţă', '', 0, False),
    ('Ţară', 'Paragraf lung. ' * 60, -7, None),
    ('de şters', 'rând şters', 3, True),
    ('Tab\tşi backslash \\', 'memo cu\ttab şi \\ backslash', 99999, False),
    ('Fără notă', None, 5, True),
    ('ultimul', 'x', 1, False),
]
DELETED = {3, 5}

KINDS = {
    'fp': ('fp', 'name C(40); body M; qty N(6,0); ok L; day D'),
    'vfp': ('vfp', 'name C(40); body M; qty N(6,0); ok L; day D'),
    'db3': ('db3', 'name C(40); body M; qty N(6,0); ok L; day D'),
}


def write(directory, kind, codepage):
    dbf_type, layout = KINDS[kind]
    path = os.path.join(directory, '%s_%s.dbf' % (kind, codepage))
    table = dbf.Table(path, layout, dbf_type=dbf_type, codepage=codepage)
    table.open(mode=dbf.READ_WRITE)
    for i, (name, body, qty, ok) in enumerate(ROWS):
        day = datetime.date(2020 + i, 1 + i, 10 + i)
        table.append((name, body or '', qty, ok, day))
    for i in sorted(DELETED):
        dbf.delete(table[i])
    table.close()
    return path


def main(directory):
    for kind in KINDS:
        for codepage in ('cp1250', 'cp852'):
            print(write(directory, kind, codepage))


if __name__ == '__main__':
    main(sys.argv[1])

#!/usr/bin/env python3
"""An independent structural check of a Paradox table family, for the tests.

Written from the format's description alone (it shares no code with the
engine): the block chains and free lists of the .DB, .PX, .X* and .Y* files,
the key order, every level of the primary index and of each secondary
index's tree against its sorted file, each secondary index's entries against
the table's rows (and, with --hints, the "Blk Num" hints), the .MB blobs the
rows refer to, and the counters the family's files agree on (every family
the format's own engine wrote has each .X's 0x2F equal to the .PX's 0x2C, and
a .DB 0x2D of at least 2 when there is a .PX).

Text keys are ordered as the table's language driver orders them: the
'ascii' drivers by their bytes, the others by the drivers' weight tables
(scripts/collation/tables, the data Firebird's copies of Borland's drivers
were probed for) compared by scripts/collation/model.py; a case-insensitive
index's text is upper-cased by the driver's table. Where the driver is none
of those, the order of text keys is not checked, and a line on standard
error says so.

usage: pxcheck.py [--hints] TABLE.DB   -> prints "ok", or one problem a line (exit 1)
Encrypted families are not supported.
"""
import functools
import json
import os
import struct
import sys

COLLATION_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "collation")
sys.path.insert(0, COLLATION_DIR)
import model  # noqa: E402  (the drivers' comparison over a weight table)

problems = []
notes = []

# The sort-order ID (lower case) and code page of a header -> the weight
# table of that driver (Firebird's name of its copy).
DRIVER_TABLES = {
    ("intl", 437): "PDOX_INTL", ("swedfin", 437): "PDOX_SWEDFIN", ("nordan40", 865): "PDOX_NORDAN4",
    ("iceland", 861): "PDOX_ISL", ("czech", 852): "PDOX_CSY", ("hun852dc", 852): "PDOX_HUN",
    ("polish", 852): "PDOX_PLK", ("slovene", 852): "PDOX_SLO", ("cyrr", 866): "PDOX_CYRL",
    ("ansiintl", 1252): "PXW_INTL", ("ansii850", 1252): "PXW_INTL850", ("ansinor4", 1252): "PXW_NORDAN4",
    ("ansispan", 1252): "PXW_SPAN", ("ansiswfn", 1252): "PXW_SWEDFIN", ("anczech", 1250): "PXW_CSY",
    ("anhundc", 1250): "PXW_HUNDC", ("anpolish", 1250): "PXW_PLK", ("ansislov", 1250): "PXW_SLOV",
    ("ancyrr", 1251): "PXW_CYRL", ("angreek1", 1253): "PXW_GREEK", ("anturk", 1254): "PXW_TURK",
}
# Level 3 tables name their driver by the sort-order byte alone.
LEVEL3_DRIVERS = {0x00: ("ascii", 437), 0xB7: ("intl", 437), 0xC0: ("cyrr", 866), 0xB1: ("hun852dc", 852),
                  0x0D: ("czech", 852), 0xFC: ("slovene", 852), 0xF0: ("swedfin", 437), 0xE6: ("nordan40", 865)}


class Order:
    """How the table's driver orders text: bytes, a weight table, or unknown."""

    def __init__(self, driver, code_page):
        self.driver = driver
        self.table = None
        self.known = driver in ("ascii", "dbwinus0")
        name = DRIVER_TABLES.get((driver, code_page))
        if name:
            with open(os.path.join(COLLATION_DIR, "tables", name + ".json")) as f:
                t = json.load(f)
            table = model.Table()
            table.entries = [tuple(e) for e in t["entries"]]
            table.upper = t["upper"]
            table.reverse = t["reverse"]
            table.ignore = t["ignore"]
            table.contractions = {(a, b): tuple(w) for a, b, w in t["contractions"]}
            table.expansions = dict((x, e) for x, e in t["expansions"])
            self.table = table
            self.known = True

    def text(self, a, b):
        a, b = a.split(b"\0")[0], b.split(b"\0")[0]
        if self.table is None:
            return (a > b) - (a < b)
        return self.table.compare(a, b)

    def upper(self, raw, code_page):
        if self.table is None:
            return upper_bytes(raw, code_page)
        return bytes(self.table.upper[c] if c else 0 for c in raw)


def key_compare(order, fields, folded=0):
    """A comparison of record prefixes laid out as `fields` [(type, size)]:
    text by the driver (the first `folded` fields upper-cased), the rest by
    their bytes."""
    def compare(a, b):
        at = 0
        for i, (kind, size) in enumerate(fields):
            x, y = a[at:at + size], b[at:at + size]
            at += size
            if kind == 0x01:
                if i < folded and order.table is not None:  # stored upper-cased: bytes need no folding
                    x, y = order.upper(x, 0), order.upper(y, 0)
                c = order.text(x, y)
            else:
                c = (x > y) - (x < y)
            if c:
                return c
        return 0
    return compare


def problem(name, text):
    problems.append(f"{name}: {text}")


def sortable_short(b):
    v = ((b[0] ^ 0x80) << 8) | b[1]
    return v - 0x10000 if v & 0x8000 else v


class BlockFile:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        with open(path, "rb") as f:
            self.bytes = f.read()
        b = self.bytes
        (self.record_size, self.header_size) = struct.unpack_from("<HH", b, 0)
        self.file_type = b[4]
        self.block_size = b[5] * 1024
        (self.records,) = struct.unpack_from("<I", b, 6)
        (self.used, self.file_blocks, self.first, self.last) = struct.unpack_from("<HHHH", b, 0x0A)
        (self.root,) = struct.unpack_from("<H", b, 0x1E)
        self.levels = b[0x20]
        (self.field_count, self.key_fields) = struct.unpack_from("<hh", b, 0x21)
        self.version = b[0x39]
        (self.first_free,) = struct.unpack_from("<H", b, 0x4D)
        self.counters = {k: b[k] for k in (0x2C, 0x2D, 0x2E, 0x2F)}
        self.index_flags = b[0x55]
        data_header = self.file_type in (0, 2, 3, 5, 6, 8) and self.version >= 5
        at = 0x78 if data_header else 0x58
        self.fields = [(b[at + 2 * i], b[at + 2 * i + 1]) for i in range(self.field_count)]
        self.numbers = []
        self.code_page = struct.unpack_from("<H", b, 0x6A)[0] if data_header else 0
        self.sort_order = b[0x29]
        self.sort_order_id = ""
        if data_header:
            (ofs,) = struct.unpack_from("<H", b, 0x66)
            self.numbers = [struct.unpack_from("<H", b, ofs + 0x58 + 2 * i)[0] for i in range(self.field_count)]
            (ofs,) = struct.unpack_from("<H", b, 0x6E)
            if ofs:
                end = b.find(b"\0", ofs + 0x58)
                self.sort_order_id = b[ofs + 0x58:end].decode("latin-1")

    def driver(self):
        """(sort-order ID in lower case, code page) of the table."""
        if self.sort_order_id:
            return self.sort_order_id.lower(), self.code_page
        return LEVEL3_DRIVERS.get(self.sort_order, ("?", 0)) if self.version < 5 else ("?", 0)

    @staticmethod
    def size_of(field):
        return 17 if field[0] == 0x17 else field[1]

    def block(self, n):
        at = self.header_size + (n - 1) * self.block_size
        data = self.bytes[at:at + self.block_size]
        return data + b"\0" * (self.block_size - len(data))

    def block_records(self, n):
        data = self.block(n)
        nxt, prv, last = struct.unpack_from("<HHh", data, 0)
        if last == -self.record_size:
            count = 0
        elif last < 0 or last % self.record_size:
            problem(self.name, f"block {n} has an impossible record count")
            count = 0
        else:
            count = last // self.record_size + 1
        if 6 + count * self.record_size > self.block_size:
            problem(self.name, f"block {n} holds more records than fit")
            count = 0
        return nxt, prv, [data[6 + i * self.record_size:6 + (i + 1) * self.record_size] for i in range(count)]

    def chain(self):
        """[(block, records)] along the chain, with its checks."""
        out, seen, prev, n = [], set(), 0, self.first
        if self.file_blocks == 0:
            return out
        while n:
            if n in seen or n > self.file_blocks:
                problem(self.name, f"the chain loops or leaves the file at block {n}")
                return out
            seen.add(n)
            nxt, prv, recs = self.block_records(n)
            if prv != prev:
                problem(self.name, f"block {n} links back to {prv}, not {prev}")
            out.append((n, recs))
            prev, n = n, nxt
        if len(out) != self.used:
            problem(self.name, f"{len(out)} blocks in the chain, the header says {self.used}")
        if out and out[-1][0] != self.last:
            problem(self.name, f"the chain ends at {out[-1][0]}, the header says {self.last}")
        free, n = set(), self.first_free
        while n:
            if n in free or n in seen or n > self.file_blocks:
                problem(self.name, f"the free list is broken at block {n}")
                break
            free.add(n)
            nxt, _, recs = self.block_records(n)
            if recs:
                problem(self.name, f"free block {n} holds records")
            n = nxt
        if len(seen) + len(free) != self.file_blocks:
            problem(self.name, "blocks are neither in the chain nor free")
        if len(self.bytes) < self.header_size + (self.file_blocks - 1) * self.block_size + 6:
            problem(self.name, "the file is shorter than its blocks")
        if len(out) > 1 and any(not recs for _, recs in out):
            problem(self.name, "an empty block is in the chain")
        return out


def check_sorted(file, chain, key_length, unique=True, compare=None):
    keys = [r[:key_length] for _, recs in chain for r in recs]
    for a, b in zip(keys, keys[1:]):
        c = compare(a, b) if compare else (a > b) - (a < b)
        if c > 0 or (unique and c == 0):
            problem(file.name, "records are out of key order")
            break
    if file.records != len(keys):
        problem(file.name, f"the header counts {file.records} records, the blocks hold {len(keys)}")


def check_tree(tree, data_chain, key_length):
    if tree.record_size != key_length + 6:
        problem(tree.name, "its entries do not fit the key")
        return
    tree_chain = tree.chain()
    entries_total, used, leaves = 0, set(), []

    def entries(n):
        _, _, recs = tree.block_records(n)
        return [(r[:key_length], sortable_short(r[key_length:key_length + 2]) & 0xFFFF,
                 sortable_short(r[key_length + 2:key_length + 4]) & 0xFFFF) for r in recs]

    def walk(n, level):
        nonlocal entries_total
        if n in used or n == 0 or n > tree.file_blocks:
            problem(tree.name, f"the tree reaches block {n} twice or outside the file")
            return
        used.add(n)
        list_ = entries(n)
        if not list_:
            problem(tree.name, f"index block {n} is empty")
        entries_total += len(list_)
        if level == 1:
            leaves.extend(list_)
            return
        for key, child, count in list_:
            below = entries(child) if 0 < child <= tree.file_blocks else []
            if below and below[0][0] != key:
                problem(tree.name, f"an entry of block {n} does not carry the first key of block {child}")
            if sum(c for _, _, c in below) & 0xFFFF != count:
                problem(tree.name, f"an entry of block {n} does not count the records below block {child}")
            walk(child, level - 1)

    if not data_chain or all(not recs for _, recs in data_chain) and tree.records == 0:
        return
    walk(tree.root, tree.levels)
    if entries_total != tree.records:
        problem(tree.name, f"the header counts {tree.records} entries, the tree holds {entries_total}")
    if used != {n for n, _ in tree_chain}:
        problem(tree.name, "the tree's blocks and the index file's chain differ")
    if [c for _, c, _ in leaves] != [n for n, _ in data_chain]:
        problem(tree.name, "the leaf entries are not one per data block in chain order")
        return
    for (key, _, count), (n, recs) in zip(leaves, data_chain):
        if count != len(recs):
            problem(tree.name, f"the leaf entry of block {n} counts {count} records, not {len(recs)}")
        if recs and recs[0][:key_length] != key:
            problem(tree.name, f"the leaf entry of block {n} does not carry its first key")


def upper_bytes(raw, code_page):
    codec = f"cp{code_page}" if code_page else "cp437"
    out = bytearray()
    for byte in raw:
        ch = bytes([byte])
        try:
            text = ch.decode(codec)
            up = text.upper().encode(codec)
            out += up if len(up) == 1 and up.decode(codec) == text.upper() else ch
        except (UnicodeError, LookupError):
            out += ch
    return bytes(out)


def check_secondary(db, db_chain, x, y, hints, order):
    sizes = [BlockFile.size_of(f) for f in db.fields]
    offsets = [sum(sizes[:i]) for i in range(len(sizes))]
    n = x.field_count
    key_fields = db.key_fields
    indexed = None
    for m in range(1, n):
        numbers = [v & 0x7FFF for v in x.numbers[:m]]
        missing = sum(1 for k in range(1, key_fields + 1) if k not in numbers)
        if m + missing + 1 == n:
            indexed = numbers
            break
    if indexed is None:
        problem(x.name, "its fields do not fit the table's key")
        return
    case_insensitive = x.file_type == 8 and x.index_flags & 1
    pk_extra = [k for k in range(1, key_fields + 1) if k not in indexed]
    key_length = x.record_size - 2
    chain = x.chain()
    key_fields_x = [(f[0], BlockFile.size_of(f)) for f in x.fields[:-1]]
    text = any(kind == 0x01 for kind, _ in key_fields_x)
    if text and not order.known:
        notes.append(f"{x.name}: the order of its text keys under language driver '{order.driver}' is not checked")
        check_sorted(x, chain, 0, unique=False)
    else:
        check_sorted(x, chain, key_length, compare=key_compare(order, key_fields_x, len(indexed) if case_insensitive else 0))
    expected = {}
    for block, recs in db_chain:
        for r in recs:
            entry = b""
            for f in indexed:
                raw = r[offsets[f - 1]:offsets[f - 1] + sizes[f - 1]]
                if case_insensitive and db.fields[f - 1][0] == 0x01:
                    raw = order.upper(raw, db.code_page)
                entry += raw
            for k in pk_extra:
                entry += r[offsets[k - 1]:offsets[k - 1] + sizes[k - 1]]
            expected[entry] = block
    got = {}
    stale = 0
    for _, recs in chain:
        for r in recs:
            got[r[:key_length]] = True
            want = expected.get(r[:key_length])
            if want is None:
                problem(x.name, "an entry names no row of the table")
            elif sortable_short(r[key_length:]) != want:
                stale += 1
    if len(got) != len(expected) or x.records != len(expected):
        problem(x.name, f"{len(got)} entries for {len(expected)} rows")
    if hints and stale:
        problem(x.name, f"{stale} entries name the wrong block")
    if y is None:
        problem(x.name, "its tree file is missing")
    else:
        check_tree(y, chain, key_length)


def check_blobs(db, db_chain, mb_path):
    blob_types = (0x0C, 0x0D, 0x0E, 0x0F, 0x10)
    sizes = [BlockFile.size_of(f) for f in db.fields]
    offsets = [sum(sizes[:i]) for i in range(len(sizes))]
    fields = [i for i, f in enumerate(db.fields) if f[0] in blob_types]
    if not fields:
        return
    if mb_path is None:
        problem(db.name, "the table has blob fields but no .MB")
        return
    with open(mb_path, "rb") as f:
        mb = f.read()
    name = os.path.basename(mb_path)
    if len(mb) < 4096 or len(mb) % 4096 or mb[0] != 0:
        problem(name, "no valid header unit")
        return
    (mod_count,) = struct.unpack_from("<H", mb, 3)
    # The units: a run of typed blocks from unit 1 to the end.
    starts, u = {}, 1
    while u < len(mb) // 4096:
        kind = mb[u * 4096]
        (units,) = struct.unpack_from("<H", mb, u * 4096 + 1)
        if kind not in (2, 3, 4) or units == 0 or u + units > len(mb) // 4096:
            problem(name, f"unit {u} is not a valid block")
            break
        starts[u] = (kind, units)
        u += units
    used = set()
    for _, recs in db_chain:
        for r in recs:
            for i in fields:
                raw = r[offsets[i]:offsets[i] + sizes[i]]
                leader = raw[:-10]
                where, length, mod = struct.unpack_from("<IIH", raw, len(raw) - 10)
                if length == 0:
                    continue
                if length <= len(leader) and where == 0:
                    if mod != 0:
                        problem(db.name, "a blob in its leader has a modification number")
                    continue
                unit, index = where >> 12, where & 0xFF
                if unit not in starts or (unit, index) in used:
                    problem(db.name, "a blob reference points at no block, or at a used one")
                    continue
                used.add((unit, index))
                kind, units = starts[unit]
                at = unit * 4096
                if index == 0xFF:
                    if kind != 2:
                        problem(db.name, "a blob reference points at a block of another kind")
                        continue
                    (blen,) = struct.unpack_from("<I", mb, at + 3)
                    (bmod,) = struct.unpack_from("<H", mb, at + 7)
                    data = mb[at + 9:at + 9 + blen]
                else:
                    if kind != 3 or index >= 64:
                        problem(db.name, "a blob reference points at a block of another kind")
                        continue
                    off16, chunks, bmod, lm16 = struct.unpack_from("<BBHB", mb, at + 12 + 5 * index)
                    blen = (chunks - 1) * 16 + lm16 if chunks else 0
                    if off16 == 0 or lm16 == 0 or off16 * 16 + blen > 4096:
                        problem(db.name, "a blob reference points at an empty slot")
                        continue
                    data = mb[at + off16 * 16:at + off16 * 16 + blen]
                if blen != length or bmod != mod:
                    problem(db.name, "a blob's length or modification number differs from its record's")
                if db.fields[i][0] in (0x0C, 0x0D) and data[:len(leader)] != leader[:min(len(leader), length)].ljust(min(len(leader), length), b"\0"):
                    problem(db.name, "a blob's leader differs from its data")
                if mod > mod_count:
                    problem(name, "a blob's modification number is above the file's count")
    # Shared units: no two slots overlap.
    for unit, (kind, _) in starts.items():
        if kind != 3:
            continue
        spans = []
        for s in range(64):
            off16, chunks, _, _ = struct.unpack_from("<BBHB", mb, unit * 4096 + 12 + 5 * s)
            if off16:
                spans.append((off16, off16 + chunks))
        spans.sort()
        if any(a[1] > b[0] for a, b in zip(spans, spans[1:])) or any(s[0] < 21 or s[1] > 256 for s in spans):
            problem(name, f"slots of unit {unit} overlap or leave the unit")


def main():
    args = sys.argv[1:]
    hints = "--hints" in args
    args = [a for a in args if a != "--hints"]
    path = args[0]
    directory, table = os.path.split(path)
    stem = os.path.splitext(table)[0].upper()
    files = {}
    for entry in os.listdir(directory or "."):
        base, ext = os.path.splitext(entry)
        if base.upper() == stem:
            files[ext.upper()] = os.path.join(directory, entry)
    db = BlockFile(path)
    db_chain = db.chain()
    order = Order(*db.driver())
    key_length = sum(BlockFile.size_of(f) for f in db.fields[:db.key_fields])
    if db.key_fields:
        key_fields = [(f[0], BlockFile.size_of(f)) for f in db.fields[:db.key_fields]]
        if any(kind == 0x01 for kind, _ in key_fields) and not order.known:
            notes.append(f"{db.name}: the order of its text keys under language driver '{order.driver}' is not checked")
            check_sorted(db, db_chain, 0, unique=False)
        else:
            check_sorted(db, db_chain, key_length, compare=key_compare(order, key_fields))
        if ".PX" not in files:
            problem(db.name, "keyed but no .PX")
        else:
            px = BlockFile(files[".PX"])
            check_tree(px, db_chain, key_length)
            if db.counters[0x2D] < 2:
                problem(db.name, "its change count is below 2")
    else:
        check_sorted(db, db_chain, 0, unique=False)
    px = BlockFile(files[".PX"]) if ".PX" in files else None
    for ext, xpath in sorted(files.items()):
        if not ext.startswith(".X"):
            continue
        x = BlockFile(xpath)
        if x.file_type not in (5, 8):
            continue
        ypath = files.get(".Y" + ext[2:])
        y = BlockFile(ypath) if ypath else None
        check_secondary(db, db_chain, x, y, hints, order)
        if px is not None:
            if x.counters[0x2F] != px.counters[0x2C]:
                problem(x.name, "its copy of the primary index's change count differs")
    check_blobs(db, db_chain, files.get(".MB"))
    for note in notes:
        print("pxcheck: " + note, file=sys.stderr)
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()

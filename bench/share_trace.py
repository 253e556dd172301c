#!/usr/bin/python3
"""Where an import's requests on a share go: a summary of a share mount's trace.

usage: share_trace.py TRACE RECORDS

TRACE is what tests/share_mount writes with `trace FILE` (one line a request:
microseconds, process, operation, path, offset, size); RECORDS the number of
records the import imported. Printed, per record unless said otherwise:

- reads of each file by what they read: the table header (offset 0), block
  headers (a few bytes), whole blocks, other pieces; and how many read a
  place that the run had read before (what a cache kept for the run would
  have spared);
- writes of each file by size;
- lock requests by file, operation and lock byte;
- the groups of Posts: a group ends with the journal's 8-byte clear, so
  their number, the notes a group, and a group's requests by file and kind.
"""
import collections
import sys


def main():
    trace, records = sys.argv[1], int(sys.argv[2])
    reads = collections.Counter()      # (path, what) -> count
    rereads = collections.Counter()    # (path, what) -> count of places read before
    seen = set()
    writes = collections.Counter()     # (path, size class) -> count
    locks = collections.Counter()      # (path, op, byte) -> count
    group = collections.Counter()      # (path, kind) -> count in the group under way
    groups = []
    for line in open(trace):
        us, pid, op, path, offset, size = line.split()
        offset, size = int(offset), int(size)
        if op == 'read':
            if offset == 0 and size <= 120:
                what = 'header'
            elif size <= 8:
                what = 'block header'
            elif size in (1024, 2048, 4096, 8192, 16384, 32768):
                what = 'block'
            else:
                what = 'piece of %s B' % ('<4K' if size < 4096 else '>=4K')
            reads[path, what] += 1
            if (path, offset, size) in seen:
                rereads[path, what] += 1
            seen.add((path, offset, size))
            group[path, 'reads'] += 1
        elif op == 'write':
            cls = 'whole block' if size in (2048, 4096) else '%s B' % ('<64' if size < 64 else
                                                                        '<1K' if size < 1024 else '>=1K')
            writes[path, cls] += 1
            group[path, 'writes'] += 1
            if path.upper().endswith('.QJL') and offset == 0 and size == 8:
                groups.append(group)
                group = collections.Counter()
        elif op in ('getlk', 'setlk', 'setlkw'):
            byte = offset - (1 << 62) if offset >= (1 << 62) else offset
            locks[path, op, ('2^62+%d' % byte) if offset >= (1 << 62) else str(byte)] += 1
            group[path, 'locks'] += 1
        elif op in ('fsync', 'fsyncdir'):
            group[path, 'syncs'] += 1

    print('reads (a record; of them, places read before):')
    for (path, what), n in sorted(reads.items(), key=lambda kv: -kv[1]):
        if n / records >= 0.001:
            print('  %-22s %-16s %7.3f  (%.3f again)' % (path, what, n / records, rereads[path, what] / records))
    print('writes (a record):')
    for (path, cls), n in sorted(writes.items(), key=lambda kv: -kv[1]):
        if n / records >= 0.001:
            print('  %-22s %-16s %7.3f' % (path, cls, n / records))
    print('lock requests (a record):')
    for (path, op, byte), n in sorted(locks.items(), key=lambda kv: -kv[1]):
        print('  %-22s %-6s byte %-8s %7.3f  (%d in all)' % (path, op, byte, n / records, n))
    if groups:
        print('groups: %d, %.1f records a group; a group\'s requests:' % (len(groups), records / len(groups)))
        total = collections.Counter()
        for g in groups:
            total.update(g)
        for (path, kind), n in sorted(total.items(), key=lambda kv: -kv[1]):
            if n / len(groups) >= 0.05:
                print('  %-22s %-7s %7.2f' % (path, kind, n / len(groups)))


if __name__ == '__main__':
    main()

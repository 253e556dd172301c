#!/usr/bin/python3
"""Benchmark of `quorvane-cli dump` on a 1,000,000-row dBase III table.

usage: dbf_dump_bench.py QUORVANE_CLI [WORK_DIR] [RUNS]

Generates the table (with make_big_dbf.py, once per WORK_DIR) without and
with a memo field, then times in turn, in the same run:
  A  quorvane-cli dump  big.dbf       against  B  shapelib's dbfdump big.dbf
  C  quorvane-cli dump  bigmemo.dbf   against  A
and prints the median CPU seconds of each, the peak memory, and the ratios.
Goals: A/B <= 1 (at least as fast as dbfdump), C/A <= 2 (a memo field costs
at most twice as much per row). Exit status 1 when a goal is missed.
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = 1_000_000


def run(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    with open(os.devnull, 'wb') as sink:
        subprocess.run(argv, stdout=sink, check=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall, after.ru_maxrss / 1024


def main():
    cli = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else os.path.join(tempfile.gettempdir(), 'quorvane-dbf-bench')
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(work, exist_ok=True)
    plain, memo = os.path.join(work, 'big.dbf'), os.path.join(work, 'bigmemo.dbf')
    for path, extra in ((plain, []), (memo, ['--memo'])):
        if not os.path.exists(path):
            subprocess.run([sys.executable, os.path.join(HERE, 'make_big_dbf.py'), path, str(ROWS)] + extra, check=True)
    commands = {'A ours': [cli, 'dump', plain], 'B dbfdump': ['dbfdump', plain], 'C ours+memo': [cli, 'dump', memo]}
    cpu = {name: [] for name in commands}
    wall = {name: [] for name in commands}
    for argv in commands.values():
        run(argv)  # warm the page cache
    for _ in range(runs):
        for name, argv in commands.items():
            c, w, _ = run(argv)
            cpu[name].append(c)
            wall[name].append(w)
    for name in commands:
        print('%-12s cpu %.3f s  wall %.3f s (medians of %d)' % (name, statistics.median(cpu[name]),
                                                                  statistics.median(wall[name]), runs))
    print('peak memory of all children: %.1f MiB' % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024))
    ours_vs_dbfdump = statistics.median(cpu['A ours']) / statistics.median(cpu['B dbfdump'])
    memo_vs_plain = statistics.median(cpu['C ours+memo']) / statistics.median(cpu['A ours'])
    print('A/B %.3f (goal <= 1)   C/A %.3f (goal <= 2)' % (ours_vs_dbfdump, memo_vs_plain))
    return 0 if ours_vs_dbfdump <= 1 and memo_vs_plain <= 2 else 1


if __name__ == '__main__':
    sys.exit(main())

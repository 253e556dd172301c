#!/usr/bin/env bash
# The import on a file share: requests per record, and the time they cost.
#
# The company database and the import file lie on a share mount
# (tests/share_mount: a FUSE passthrough on which every read, write, lock,
# sync, open and lookup is one request, counted, and waits a fixed delay, as
# a round trip to a file server would; nothing is cached or mapped, as on a
# share without opportunistic locks). `quorvane-cli import` runs there as a
# user runs it, the real command line with default settings:
#   - ROWS records in article order into a make-demo company of ROWS
#     articles (every even article has a note: half the records edit a note,
#     half append one), at each delay of DELAYS_US;
#   - RANDOM_ROWS records naming different articles of the same company in
#     random order, at each delay.
# Each run prints its time and its requests per imported record by kind,
# on the table files (the company's tables, their journals and indexes, the
# import table) and on the whole mount; with --files, each file's share.
# Before each import the notes table is put back as make-demo left it.
#
# --trace has the mount write down every request of the runs without delay
# and prints where they went (bench/share_trace.py: header, block and piece
# reads of each file, reads of places read before, writes, lock requests,
# the groups of Posts).
#
# --strace runs the random-order import once more under `strace -f` and
# counts, from outside, the system calls on files of the mount beside the
# mount's own counts (every such call is one request).
#
# usage: bench/share_latency.sh [--files] [--trace] [--strace] [BUILD_DIR] [ROWS] [RANDOM_ROWS]
#   DELAYS_US="0 500" (the delays to run at, in microseconds a request)
set -euo pipefail
files=0 strace_check=0 trace=0
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=1; shift ;;
    --trace) trace=1; shift ;;
    --strace) strace_check=1; shift ;;
    *) break ;;
  esac
done
build=${1:-build/bench}
rows=${2:-100000}
random_rows=${3:-20000}
delays=${DELAYS_US:-0 500}
cd "$(dirname "$0")/.."
source bench/build.sh
bench_build "$build" quorvane-cli share_mount
cli=$(realpath "$build/tools/quorvane-cli")
share_mount=$(realpath "$build/tests/share_mount")
[ -e /dev/fuse ] || { echo "no /dev/fuse on this machine: no share mount can be made"; exit 1; }

work=$(mktemp -d)
mnt=$work/mnt
cleanup() {
  fusermount3 -u "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/disk" "$mnt" "$work/pristine"
echo "making a company of $rows articles and the import files ($rows records in article order, $random_rows in random order)..."
"$cli" make-demo --companies 1 --articles "$rows" --notes "$work/disk/db" >/dev/null
cp "$work"/disk/db/DEMO/NARTPIC.* "$work/pristine/"
python3 bench/make_import_dbf.py "$work/disk/ordered.dbf" "$rows" --memo
random_even=$(python3 bench/make_import_dbf.py "$work/disk/random.dbf" "$random_rows" --memo --random "$rows")
"$share_mount" "$work/disk" "$mnt"
control=$mnt/.share_mount

# Through the mount, so that what it knows of the files stays true.
restore() {
  cp "$work"/pristine/* "$mnt/db/DEMO/"
  sync
}

# summary COUNTS_FILE RECORDS: requests a record by kind, on the table files
# and on the whole mount (and each file's with --files).
summary() {
  python3 - "$1" "$2" "$work/disk" "$files" <<'EOF'
import os, sys
counts, records, disk, per_file = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == '1'
kinds = ['reads', 'writes', 'locks', 'syncs', 'opens', 'lookups', 'others']
tables, whole, rows = dict.fromkeys(kinds, 0), dict.fromkeys(kinds, 0), []
for line in open(counts):
    words = line.split()
    if words[0] != 'file':
        continue
    path, values = words[1], dict(zip(words[2::2], map(int, words[3::2])))
    for k in kinds:
        whole[k] += values[k]
    # A folder's requests are the mount's, not a table's.
    if not os.path.isdir(os.path.join(disk, path)):
        for k in kinds:
            tables[k] += values[k]
        rows.append((path, values))
def line(title, c):
    return '  %-22s' % title + '  '.join('%s %.3f' % (k, c[k] / records) for k in kinds) + \
        '  all %.3f' % (sum(c[k] for k in kinds) / records)
print(line('on the table files:', tables))
print(line('on the whole mount:', whole))
if per_file:
    for path, values in sorted(rows, key=lambda r: -sum(r[1][k] for k in kinds)):
        print(line(path + ':', values) + '  (read %.0f B, written %.0f B a record)' %
              (values['read-bytes'] / records, values['written-bytes'] / records))
EOF
}

# run TITLE IMPORT_FILE RECORDS EXPECTED_MODIFIED DELAY_US
run() {
  local title=$1 file=$2 records=$3 modified=$4 delay=$5
  restore
  echo "delay-us $delay" >"$control"
  echo reset >"$control"
  local traced=0
  if [ "$trace" = 1 ] && [ "$delay" = 0 ]; then
    traced=1
    echo "trace $work/trace" >"$control"
  fi
  local s e last
  s=$(date +%s.%N)
  last=$("$cli" import --root "$mnt/db" --company "Demo SRL" "$mnt/$file" 2>/dev/null | tail -1)
  e=$(date +%s.%N)
  cat "$control" >"$work/counts"
  echo "delay-us 0" >"$control"
  [ "$traced" = 1 ] && echo "trace off" >"$control"
  local expected="ignored=0 modified=$modified added=$((records - modified))"
  [ "$last" = "$expected" ] || { echo "the import said \"$last\", not \"$expected\""; exit 1; }
  awk -v s="$s" -v e="$e" -v n="$records" -v t="$title" -v d="$delay" 'BEGIN {
    printf "%s, %d us a request: %.2f s (%.1f us a record)\n", t, d, e - s, (e - s) / n * 1e6 }'
  summary "$work/counts" "$records"
  if [ "$traced" = 1 ]; then
    python3 bench/share_trace.py "$work/trace" "$records" | sed 's/^/  /'
  fi
}

for delay in $delays; do
  run "$rows records in article order" ordered.dbf "$rows" $((rows / 2)) "$delay"
  "$cli" check "$mnt/db/DEMO/NARTPIC.DB" >/dev/null || { echo "check fails after the import"; exit 1; }
  run "$random_rows records in random order" random.dbf "$random_rows" "$random_even" "$delay"
  "$cli" check "$mnt/db/DEMO/NARTPIC.DB" >/dev/null || { echo "check fails after the import"; exit 1; }
done

if [ "$strace_check" = 1 ]; then
  command -v strace >/dev/null || { echo "strace is not installed"; exit 1; }
  restore
  echo reset >"$control"
  strace -f -y -qq -o "$work/strace" \
    -e trace=read,pread64,readv,preadv,preadv2,write,pwrite64,writev,pwritev,pwritev2,fcntl,fsync,fdatasync,open,openat,creat \
    "$cli" import --root "$mnt/db" --company "Demo SRL" "$mnt/random.dbf" >/dev/null 2>&1
  cat "$control" >"$work/counts"
  echo "$random_rows records in random order, counted from outside by strace -f beside the mount's own counts:"
  python3 - "$work/strace" "$work/counts" "$mnt" "$random_rows" <<'EOF'
import re, sys
trace, counts, root, records = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def on_mount(path):
    return path == root or path.startswith(root + '/')
kind_of = {'read': 'reads', 'pread64': 'reads', 'readv': 'reads', 'preadv': 'reads', 'preadv2': 'reads',
           'write': 'writes', 'pwrite64': 'writes', 'writev': 'writes', 'pwritev': 'writes', 'pwritev2': 'writes',
           'fsync': 'syncs', 'fdatasync': 'syncs', 'open': 'opens', 'openat': 'opens', 'creat': 'opens'}
lock_commands = ('F_OFD_SETLK', 'F_OFD_SETLKW', 'F_OFD_GETLK', 'F_SETLK', 'F_SETLKW', 'F_GETLK')
seen = dict.fromkeys(['reads', 'writes', 'locks', 'syncs', 'opens'], 0)
call = re.compile(r'^(?:\d+ +)?(\w+)\((.*)')
resumed = re.compile(r'^(?:\d+ +)?<\.\.\. (\w+) resumed>(.*)')
for line in open(trace):
    # A call cut in two by another thread's: its descriptor is on the first
    # line, the result of an open on the second.
    m = resumed.match(line)
    if m:
        result = re.search(r'= \d+<([^>]*)>', m.group(2))
        if m.group(1) in ('open', 'openat', 'creat') and result and on_mount(result.group(1)):
            seen['opens'] += 1
        continue
    m = call.match(line)
    if not m or m.group(1) not in kind_of and m.group(1) != 'fcntl':
        continue
    name, rest = m.group(1), m.group(2)
    if name in ('open', 'openat', 'creat'):
        # An open that reached a file of the mount returns its descriptor.
        result = re.search(r'= \d+<([^>]*)>', rest)
        if result and on_mount(result.group(1)):
            seen['opens'] += 1
        continue
    fd = re.match(r'\d+<([^>]*)>', rest)
    if not fd or not on_mount(fd.group(1)) or fd.group(1).endswith('/.share_mount'):
        continue
    if name == 'fcntl':
        if any(', %s,' % c in rest for c in lock_commands):
            seen['locks'] += 1
    else:
        seen[kind_of[name]] += 1
mount = dict.fromkeys(seen, 0)
for line in open(counts):
    words = line.split()
    if words[0] == 'total':
        mount.update({k: int(v) for k, v in zip(words[1::2], words[2::2]) if k in mount})
for k in seen:
    print('  %-7s strace %8d (%.3f a record)   mount %8d (%.3f a record)' %
          (k, seen[k], seen[k] / records, mount[k], mount[k] / records))
EOF
fi

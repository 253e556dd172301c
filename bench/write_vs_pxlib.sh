#!/usr/bin/env bash
# Writing benchmark: upserts (half appends of new keys among the rows, half
# edits, in random key order, each found by its key, written and posted as the
# import does) into a notes table of ROWS rows, against pxlib appending the
# same number of rows to a copy (pxlib keeps no order and no index, so it does
# less). Both in one run, alternating, as a ratio of medians; twice: on the
# table as built in key order (full blocks, as a rebuilt table is), and after
# many random upserts (blocks split in halves, as a table edited over time is).
#
# It prints first what one upsert costs in block reads and writes at 10 000,
# 100 000 and ROWS rows: the reads grow with the depth of the index, O(log n),
# and the writes stay a few.
#
# usage: bench/write_vs_pxlib.sh [BUILD_DIR] [ROWS] [OPS] [RUNS]
set -euo pipefail
build=${1:-build/bench}
rows=${2:-1000000}
ops=${3:-20000}
runs=${4:-5}
cd "$(dirname "$0")/.."
source bench/build.sh
bench_build "$build" write_bench pxlib_insert
bench=$build/bench/write_bench
pxlib=$build/bench/pxlib_insert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 10000 100000 "$rows"; do
  mkdir -p "$work/$size"
  echo "making a table of $size rows..."
  "$bench" make "$work/$size/NARTPIC.DB" "$size"
  [ "$size" = "$rows" ] || "$bench" run "$work/$size/NARTPIC.DB" "$ops"
done
dir=$work/$rows

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {printf "%.4f\n", e - s}'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
compare() {
  for ext in DB PX MB; do cp "$dir/NARTPIC.$ext" "$dir/PXLIB.$ext"; done
  local ours=() theirs=() a b
  for ((i = 0; i < runs; i++)); do
    ours+=("$(seconds "$bench" run "$dir/NARTPIC.DB" "$ops")")
    theirs+=("$(seconds "$pxlib" "$dir/PXLIB.DB" "$ops")")
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  awk -v a="$a" -v b="$b" -v n="$ops" -v what="$1" 'BEGIN {
    printf "%s: %d upserts: median %.3fs   pxlib, %d appends: median %.3fs   ratio ours/pxlib: %.3f%s\n",
      what, n, a, n, b, a / b, a <= b ? "" : "   SLOWER than pxlib"
  }'
}

compare "built in key order"
"$bench" run "$dir/NARTPIC.DB" "$ops"
echo "durable (every Post synced), $((ops / 10)) upserts:"
"$bench" run "$dir/NARTPIC.DB" "$((ops / 10))" sync
echo "splitting blocks with $((rows / 10)) random upserts..."
"$bench" run "$dir/NARTPIC.DB" "$((rows / 10))"
compare "after random upserts"

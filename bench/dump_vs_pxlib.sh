#!/usr/bin/env bash
# Reading benchmark: `quorvane-cli dump` of a large table against pxlib reading
# the same table into the same dump format, in one run, as a ratio of medians
# (machines are noisy; compare the two in alternation, never across runs).
#
# usage: bench/dump_vs_pxlib.sh [BUILD_DIR] [ROWS] [RUNS]
set -euo pipefail
build=${1:-build/bench}
rows=${2:-500000}
runs=${3:-7}
cd "$(dirname "$0")/.."
source bench/build.sh
bench_build "$build" quorvane-cli make_large_table pxlib_dump
cli=$build/tools/quorvane-cli
pxlib=$(find "$build" -name pxlib_dump -type f -perm -u+x | head -1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "generating $rows rows with pxlib (slow: pxlib writes row by row)..."
"$build/bench/make_large_table" "$work/BIG.DB" "$rows"
ls -l "$work/BIG.DB"

"$cli" dump "$work/BIG.DB" >"$work/ours.txt"
"$pxlib" "$work/BIG.DB" >"$work/theirs.txt"
cmp -s "$work/ours.txt" "$work/theirs.txt" || { echo "the two dumps differ"; exit 1; }

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {printf "%.4f\n", e - s}'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(seconds "$cli" dump "$work/BIG.DB")")
  theirs+=("$(seconds "$pxlib" "$work/BIG.DB")")
done
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${theirs[@]}" | median)
awk -v a="$a" -v b="$b" 'BEGIN {
  printf "quorvane-cli dump: median %.3fs   pxlib: median %.3fs   ratio ours/pxlib: %.3f\n", a, b, a / b
  if (a <= b) print "ok: at least as fast as pxlib"; else { print "SLOWER than pxlib"; exit 1 }
}'

#!/usr/bin/env bash
# Import benchmark: `quorvane-cli import` of ROWS notes (a FoxPro table with a
# memo, bench/make_import_dbf.py) into the demo company of ROWS articles made
# by `make-demo --notes` (every even article has a note: half the records
# edit a note, half append one), against the floor of reading the import
# file and the article table once each with `dump`. Both in one run, in
# alternation, as a ratio of medians (machines are noisy). The import runs
# as a user runs it: the real command line, default settings. Before each
# import the notes table is put back as make-demo left it, and everything
# written so far is synced (not timed): the import's own final sync then
# writes what the import changed, not the whole copy, nor the demo database
# still on its way to the disk.
#
# The same records are imported in two orders: article order, the friendliest
# there is (keys arrive sorted, blocks fill, the same blocks stay hot), and a
# random order, as real import tables come (the same at every run).
#
# Run it at two sizes (100000 and 1000000): the time at the larger size
# against the smaller shows the cost per record growing with the company
# (O(log n) expected, no scan).
#
# usage: bench/import_vs_dump.sh [BUILD_DIR] [ROWS] [RUNS]
set -euo pipefail
build=${1:-build/bench}
rows=${2:-100000}
runs=${3:-5}
cd "$(dirname "$0")/.."
source bench/build.sh
bench_build "$build" quorvane-cli
cli=$(realpath "$build/tools/quorvane-cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "making a company of $rows articles and import files of $rows notes (article order, random order)..."
make_import_company "$cli" "$work" "$rows"
python3 bench/make_import_dbf.py "$work/random.dbf" "$rows" --memo --random "$rows" >/dev/null

restore() {
  cp "$work"/pristine/* "$work/db/DEMO/"
  sync
}
import() {
  "$cli" import --root "$work/db" --company "Demo SRL" "$work/$1"
}
floor() {
  "$cli" dump "$work/$1"
  "$cli" dump "$work/db/DEMO/NART.DB"
}

expected="ignored=0 modified=$((rows / 2)) added=$((rows - rows / 2))"
for file in import.dbf random.dbf; do
  restore
  last=$(import "$file" 2>/dev/null | tail -1)
  [ "$last" = "$expected" ] || { echo "the import of $file said \"$last\", not \"$expected\""; exit 1; }
  "$cli" check "$work/db/DEMO/NARTPIC.DB" >/dev/null || { echo "check fails after the import of $file"; exit 1; }
done

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {printf "%.4f\n", e - s}'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ordered=() shuffled=() floors=()
for ((i = 0; i < runs; i++)); do
  restore
  ordered+=("$(seconds import import.dbf)")
  restore
  shuffled+=("$(seconds import random.dbf)")
  floors+=("$(seconds floor import.dbf)")
done
b=$(printf '%s\n' "${floors[@]}" | median)
for order in article random; do
  if [ $order = article ]; then
    a=$(printf '%s\n' "${ordered[@]}" | median)
  else
    a=$(printf '%s\n' "${shuffled[@]}" | median)
  fi
  awk -v a="$a" -v b="$b" -v rows="$rows" -v order="$order" 'BEGIN {
    printf "%d records in %s order: import median %.3fs   dump of both tables median %.3fs   ratio %.2f   (%.1f us a record)\n",
           rows, order, a, b, a / b, a / rows * 1e6
  }'
done

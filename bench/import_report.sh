#!/usr/bin/env bash
# Report benchmark: `quorvane-cli import --report FILE` against the same
# import without it, ROWS notes (a FoxPro table with a memo,
# bench/make_import_dbf.py) into the demo company of ROWS articles made by
# `make-demo --notes` (half the records edit a note, half append one). The
# two run in pairs, in one run of the script, each pair in the other order
# than the one before (machines are noisy, and drift); the figure is the
# median of the pairs' ratios, with the median times beside it. The goal is
# a ratio of at most 1.2. Before each import the notes table is put back as
# make-demo left it and everything is synced (not timed), as
# import_vs_dump.sh does; the report goes beside the import file, on the
# same disk.
#
# usage: bench/import_report.sh [BUILD_DIR] [ROWS] [PAIRS]
set -euo pipefail
build=${1:-build/bench}
rows=${2:-100000}
pairs=${3:-7}
cd "$(dirname "$0")/.."
source bench/build.sh
bench_build "$build" quorvane-cli
cli=$(realpath "$build/tools/quorvane-cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "making a company of $rows articles and an import file of $rows notes..."
make_import_company "$cli" "$work" "$rows"

restore() {
  rm -f "$work/report.csv"
  cp "$work"/pristine/* "$work/db/DEMO/"
  sync
}
with_report() {
  "$cli" import --root "$work/db" --company "Demo SRL" --report "$work/report.csv" "$work/import.dbf"
}
without() {
  "$cli" import --root "$work/db" --company "Demo SRL" "$work/import.dbf"
}

expected="ignored=0 modified=$((rows / 2)) added=$((rows - rows / 2))"
restore
last=$(with_report 2>/dev/null | tail -1)
[ "$last" = "$expected" ] || { echo "the import said \"$last\", not \"$expected\""; exit 1; }
lines=$(wc -l <"$work/report.csv")
[ "$lines" -eq $((rows + 1)) ] || { echo "the report has $lines lines, not $((rows + 1))"; exit 1; }
"$cli" check "$work/db/DEMO/NARTPIC.DB" >/dev/null || { echo "check fails after the import"; exit 1; }

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {printf "%.4f\n", e - s}'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
withs=() withouts=() ratios=()
for ((i = 0; i < pairs; i++)); do
  if ((i % 2 == 0)); then
    restore; a=$(seconds with_report)
    restore; b=$(seconds without)
  else
    restore; b=$(seconds without)
    restore; a=$(seconds with_report)
  fi
  withs+=("$a") withouts+=("$b")
  ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.4f\n", a / b}')")
done
a=$(printf '%s\n' "${withs[@]}" | median)
b=$(printf '%s\n' "${withouts[@]}" | median)
r=$(printf '%s\n' "${ratios[@]}" | median)
awk -v a="$a" -v b="$b" -v r="$r" -v rows="$rows" -v pairs="$pairs" 'BEGIN {
  printf "%d records, %d pairs: with --report median %.3fs   without median %.3fs   ratio (median of pairs) %.3f\n",
         rows, pairs, a, b, r
}'
printf 'pair ratios: %s\n' "${ratios[*]}"

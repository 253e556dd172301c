#!/usr/bin/env bash
# What the window costs an import: the same import run through the windows on
# Qt's offscreen platform (bench/window_import.cpp: company picked from the
# list, file from the dialog, "Import date", the viewer open beside the main
# window) and through `quorvane-cli import`, on one demo company of ROWS
# articles with notes and an import file naming every article. The two run in
# turn, A B A B, after one warm-up each (the warm-up adds the missing notes, so
# every counted run edits ROWS notes); the figure is the median of the ratios
# window / command line, pair by pair. The goal: at most 1.5.
#
# usage: bench/window_vs_cli.sh [BUILD_DIR] [ROWS] [RUNS]
set -euo pipefail
build=${1:-build/bench}
rows=${2:-100000}
runs=${3:-5}
cd "$(dirname "$0")/.."
source bench/build.sh
bench_build "$build" window_import quorvane-cli
window=$build/bench/window_import
cli=$build/tools/quorvane-cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "making a demo company of $rows articles..."
"$cli" make-demo --companies 1 --articles "$rows" --notes "$work/db" >/dev/null
python3 bench/make_import_dbf.py "$work/import.dbf" "$rows"
export QUORVANE_ENGINE_CONFIG=$work/db/engine.ini QT_QPA_PLATFORM=offscreen QT_ENABLE_HIGHDPI_SCALING=0

seconds() {  # the wall time of one run of the command, in seconds
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.4f", e - s }'
}

seconds "$window" "Demo SRL" "$work/import.dbf" >/dev/null
seconds "$cli" import --company "Demo SRL" "$work/import.dbf" >/dev/null
ratios=()
for ((i = 0; i < runs; i++)); do
  a=$(seconds "$window" "Demo SRL" "$work/import.dbf")
  b=$(seconds "$cli" import --company "Demo SRL" "$work/import.dbf")
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')
  printf 'window %.2f s   command line %.2f s   ratio %.3f\n' "$a" "$b" "$ratio"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -g | awk '{ r[NR] = $1 } END { printf "median ratio window / command line: %.3f (goal: at most 1.5)\n", (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'

# Sourced by the benchmark scripts, from the source root. One configuration
# serves them all, so that any of them can run first in a build folder:
# RelWithDebInfo, with the benchmarks, the windows and the tests (whose
# folder holds the pxlib reader the comparisons use).
# usage: bench_build BUILD_DIR TARGET...
bench_build() {
  local build=$1
  shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_UI=ON \
    -DQUORVANE_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

# A company of ROWS articles made by make-demo in WORK/db (every even article
# with a note), a copy of its notes table in WORK/pristine to put back before
# each import, and WORK/import.dbf: ROWS notes in article order.
# usage: make_import_company CLI WORK ROWS
make_import_company() {
  local cli=$1 work=$2 rows=$3
  "$cli" make-demo --companies 1 --articles "$rows" --notes "$work/db" >/dev/null
  mkdir "$work/pristine"
  cp "$work"/db/DEMO/NARTPIC.* "$work/pristine/"
  python3 bench/make_import_dbf.py "$work/import.dbf" "$rows" --memo
}

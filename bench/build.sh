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

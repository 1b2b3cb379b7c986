#!/usr/bin/env bash
# Builds zrbench (into build-bench/, or $BUILD_DIR) and prints its table.
#
#   bash bench/run.sh [zrbench options]   the benchmarks; e.g. --short, --full-minute,
#                                         --only roundtrip,table, --help
#   bash bench/run.sh --soak [N]          N polls (default 100000) under
#                                         valgrind massif: heap after warm-up
#                                         against the heap at the end
#
# The figures are medians on a shared machine: compare ratios, not one run's
# microseconds. Nothing here runs in CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BUILD_TESTS=OFF -DZR_BUILD_BENCH=ON >&2
fi
# Build messages go to standard error: standard output is the table.
cmake --build "$build_dir" -j"$(nproc)" --target zrbench >&2
bench="$build_dir/bench/zrbench"

# zrtango beside Debian's TangoTest (bench/tango_bench.py, also --short), then
# zrbench's table; --only, --help and --soak ask for zrbench alone.
if [[ " $* " != *" --only "* && " $* " != *" --help "* && "${1:-}" != "--soak" ]]; then
  cmake --build "$build_dir" -j"$(nproc)" --target zrsim zrtango >&2
  /usr/bin/python3 bench/tango_bench.py "$build_dir" $([[ " $* " == *" --short "* ]] && echo --short)
  echo
fi

if [[ "${1:-}" != "--soak" ]]; then
  exec env QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$bench" "$@"
fi

polls=${2:-100000}
if ! command -v valgrind >/dev/null; then
  echo "bench/run.sh: --soak needs valgrind (apt-get install valgrind)" >&2
  exit 1
fi
massif_out="$build_dir/bench/massif.zrbench.out"
soak_log="$build_dir/bench/soak.log"
# Only zrbench is profiled: the simulator it starts is not traced.
valgrind --tool=massif --time-unit=ms --massif-out-file="$massif_out" \
  "$bench" --soak "$polls" | tee "$soak_log"

# zrbench says when its warm-up ended, in ms of process age: massif's time base.
warm_ms=$(sed -n 's/.*warm-up of [0-9]* polls ended at \([0-9]*\) ms.*/\1/p' "$soak_log")
# A poll allocates and frees its buffers, so a snapshot can fall anywhere in
# that cycle: compare the range of the first half after the warm-up with
# the range of the second half.
awk -v warm="${warm_ms:-0}" '
  /^time=/       { t = substr($0, 6) + 0 }
  /^mem_heap_B=/ { if (t >= warm) { n++; at[n] = t; heap[n] = substr($0, 12) + 0 } }
  function range(from, to,   i, lo, hi) {
    lo = heap[from]; hi = heap[from]
    for (i = from; i <= to; i++) { if (heap[i] < lo) lo = heap[i]; if (heap[i] > hi) hi = heap[i] }
    low = lo; high = hi
  }
  END {
    if (n < 4) { print "massif: too few snapshots after the warm-up"; exit 1 }
    half = int(n / 2)
    range(1, half);     low1 = low; high1 = high
    range(half + 1, n); low2 = low; high2 = high
    printf "massif: %d snapshots after the warm-up (%d ms on)\n", n, warm
    printf "massif: heap %d..%d B from %d to %d ms, %d..%d B from %d to %d ms: growth %+d B (highest), %+d B (lowest)\n",
           low1, high1, at[1], at[half], low2, high2, at[half + 1], at[n], high2 - high1, low2 - low1
  }' "$massif_out"
echo "massif: the whole profile: ms_print $massif_out"

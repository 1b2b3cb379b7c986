#!/usr/bin/env bash
# Installs what is needed, then runs, in this order:
#   normal    build into build/ ($BUILD_DIR) and run the whole test suite
#             (in a network namespace of its own where the system allows)
#   bench     a short run of every benchmark (bench/run.sh --short) on that
#             build; it reports the figures and fails only when a benchmark
#             cannot run, never on a figure
#   sanitize  the same with AddressSanitizer and UndefinedBehaviorSanitizer
#             (g++) in build-sanitize/ ($SANITIZE_BUILD_DIR); any sanitizer
#             report, a leak included, fails the test that caused it
#   fuzz      build the libFuzzer harnesses with clang in build-fuzz/
#             ($FUZZ_BUILD_DIR) and run each for $FUZZ_SECONDS seconds (30)
#             from its seed inputs and kept crash inputs; a crash, a leak, a
#             hang or a failed check fails
#   package   make the Debian package in build-package/ ($PACKAGE_BUILD_DIR)
#             and check it: lintian, AppStream and menu entry validators
#             (scripts/check-package.sh)
# Naming stages runs only those: scripts/test.sh normal fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

all_stages=(normal bench sanitize fuzz package)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  case "$stage" in
    normal | bench | sanitize | fuzz | package) ;;
    *)
      echo "test.sh: unknown stage $stage (one of: ${all_stages[*]})" >&2
      exit 2
      ;;
  esac
done

build_dir=${BUILD_DIR:-build}
sanitize_dir=${SANITIZE_BUILD_DIR:-build-sanitize}
fuzz_dir=${FUZZ_BUILD_DIR:-build-fuzz}
fuzz_seconds=${FUZZ_SECONDS:-30}
# Per input: longer than this is a hang.
fuzz_input_timeout=5
fuzz_rss_limit_mb=2048
fuzz_compiler=${FUZZ_CXX:-clang++-14}
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer

wants() {
  local stage
  for stage in "${stages[@]}"; do [ "$stage" = "$1" ] && return 0; done
  return 1
}

deps=()
wants fuzz && deps+=(--fuzz)
wants package && deps+=(--package)
bash scripts/install-deps.sh "${deps[@]}"

# Every report stops the process with a non-zero exit; leaks inside Qt's
# offscreen platform plugin are not ours and are suppressed.
sanitizer_environment() {
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1
  export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  if [ -x "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH=$symbolizer
  fi
}

# Several fixtures listen on fixed loopback addresses at port 9876, where the
# panel always connects: each suite runs in a network namespace of its own
# where the system allows, so two runs on one machine never meet.
isolated() {
  bash "$root/scripts/isolated.sh" "$@"
}

suite() {
  (cd "$1" && QT_QPA_PLATFORM=offscreen isolated ctest --output-on-failure -j"$(nproc)")
}

stage_normal() {
  BUILD_DIR=$build_dir bash scripts/build.sh
  suite "$build_dir"
}

stage_bench() {
  # The benchmark fixtures listen on fixed loopback addresses too.
  BUILD_DIR=$build_dir isolated bash bench/run.sh --short
}

stage_sanitize() {
  BUILD_DIR=$sanitize_dir bash scripts/build.sh -DZR_SANITIZE=ON
  (sanitizer_environment && suite "$sanitize_dir")
}

stage_fuzz() {
  cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$fuzz_compiler" \
    -DZR_SANITIZE=ON -DZR_BUILD_FUZZ=ON -DZR_BUILD_TESTS=OFF -DZR_BUILD_BENCH=OFF
  cmake --build "$fuzz_dir" -j"$(nproc)" --target fuzzers
  sanitizer_environment

  local harnesses name work artifacts log passed=0 failed=0
  harnesses=$(sed -n 's/^set(ZR_FUZZ_HARNESSES \(.*\))$/\1/p' fuzz/Harnesses.cmake)
  for name in $harnesses; do
    # What the fuzzer adds goes to the build folder, never into fuzz/.
    work=$fuzz_dir/corpus-work/$name
    artifacts=$fuzz_dir/artifacts/$name
    log=$fuzz_dir/logs/$name.log
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    if "$fuzz_dir/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -timeout="$fuzz_input_timeout" \
      -rss_limit_mb="$fuzz_rss_limit_mb" -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$work" "fuzz/corpus/$name" "fuzz/regressions/$name" >"$log" 2>&1; then
      echo "fuzz $name: $(sed -n 's/^stat::number_of_executed_units: //p' "$log") inputs, no fault"
      passed=$((passed + 1))
    else
      tail -n 100 "$log"
      echo "fuzz $name: FAILED (whole log: $log). The input is in $artifacts/;" \
        "once fixed, keep it as fuzz/regressions/$name/<what it caught>."
      failed=$((failed + 1))
    fi
  done
  echo "fuzzing: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

stage_package() {
  BUILD_DIR=${PACKAGE_BUILD_DIR:-build-package} bash scripts/check-package.sh
}

for stage in "${all_stages[@]}"; do
  wants "$stage" || continue
  echo "=== test.sh: $stage ==="
  started=$SECONDS
  "stage_$stage"
  echo "=== test.sh: $stage passed in $((SECONDS - started)) s ==="
done

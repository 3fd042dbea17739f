#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests.
#
#   ./test.sh          the quick suite: every unit, end-to-end and Python test (6.5 to 9
#                      minutes from a fresh clone on 2 cores; docs/testing.md keeps the figures)
#   ./test.sh --full   the quick suite, then the reliability proof: the whole suite
#                      under AddressSanitizer + UBSan and under ThreadSanitizer, the
#                      fault sweep and the console-input runs under ASan, and bounded
#                      libFuzzer runs of every record reader (see docs/reliability.md)
#   ./test.sh --camera the first thing to run after connecting a camera: builds the
#                      programs (against TQ_CAMERA_SDK_DIR when that is set) and runs
#                      each briefly against the library they load, keys typed as a
#                      user would, then prints a table (scripts/camera_check.sh)
#
# Environment for --full: FUZZ_SECONDS (per fuzz target, default 30),
# JOBS (parallel build and test jobs, default: number of cores).
set -euo pipefail
cd "$(dirname "$0")"

mode=quick
case "${1:-}" in
  "") ;;
  --full) mode=full ;;
  --camera) mode=camera ;;
  *)
    echo "usage: ./test.sh [--full | --camera]" >&2
    exit 2
    ;;
esac

jobs=${JOBS:-$(nproc)}
# Tests mostly wait (on frames, on a program's pauses, on keys): they use
# about a third of a core each, so twice as many run side by side as there
# are cores.
test_jobs=${TEST_JOBS:-$((jobs * 2))}
fuzz_seconds=${FUZZ_SECONDS:-30}
timings=()

# Runs one stage and records how long it took; a failing stage ends the run.
stage() {
  local name=$1
  shift
  local start=$SECONDS
  echo
  echo "=== stage: $name"
  "$@"
  local took=$((SECONDS - start))
  timings+=("$(printf '%-28s %5d s' "$name" "$took")")
  echo "=== stage: $name passed in $took s"
}

# The programs, the library and the tests (not the benchmarks: nothing here runs them).
quick_build() {
  # The suite scripts the virtual camera, whatever an earlier build chose.
  scripts/configure_build.sh build -DTQ_CAMERA_SDK_DIR=
  # What the build links after this moment is what the quick suite tests first.
  touch build/.quick_build_started
  cmake --build build -j"$jobs"
}

# A tree CTest has not run in knows no test times, and CTest would start the
# tests in the order they were defined, a long one perhaps last, keeping the
# run waiting on it. tests/ctest_costs.txt holds the times of a reference run
# in CTest's own format (scripts/save_test_costs.sh writes it); a fresh tree
# starts from it, so the longest tests start first. CTest keeps its copy up
# to date after every run.
seed_test_costs() {
  local data=$1/Testing/Temporary/CTestCostData.txt
  [ -f "$data" ] && return 0
  mkdir -p "$(dirname "$data")"
  cp tests/ctest_costs.txt "$data"
}

# The tests of what this build changed run first (scripts/tests_of_changes.py),
# so a fault in the file just edited shows within a minute; then the rest.
# Every test runs either way, and a failure in the first part fails the stage
# after the rest has run too.
quick_suite() {
  local suite=(ctest --test-dir build -L 'unit|e2e|python' --output-on-failure -j"$test_jobs")
  local first status=0
  seed_test_costs build
  first=$(scripts/tests_of_changes.py build build/.quick_build_started -L 'unit|e2e|python')
  if [ -z "$first" ]; then
    "${suite[@]}"
    return
  fi
  echo "--- first the tests of what this build changed"
  "${suite[@]}" -R "$first" || status=$?
  echo "--- then the rest of the suite"
  "${suite[@]}" -E "$first" || status=$?
  return $status
}

# The benchmarks compile (they are run by hand, see README's performance table).
benchmarks_build() {
  cmake --build build -j"$jobs" --target benchmarks
}

# The programs the camera check runs, against the library the build uses.
camera_build() {
  local sdk_dir=${TQ_CAMERA_SDK_DIR:+$(realpath -m "$TQ_CAMERA_SDK_DIR")}
  scripts/configure_build.sh build -DTQ_CAMERA_SDK_DIR="$sdk_dir"
  cmake --build build -j"$jobs" --target frame_poll configured_capture frame_callback_pcd \
    app_mode_callback obstacle_avoidance pallet_detection multi_camera_monitor imu_stream \
    device_log camera_recorder camera_layout_check
}

sanitizer_build() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j"$jobs"
}

# A later stage's build, started while a test stage runs, at the lowest CPU
# priority: the test stage's tests mostly wait, and the build takes only the
# CPU they leave idle (a nice 19 process gets about 1.5 % of a core that a
# nice 0 process wants). The build's own stage then waits for what is left
# of it. It runs in a process group of its own (set -m), so that a run
# ending early stops it with everything it started, but in the run's session:
# where the kernel shares the CPU between sessions first (autogroups), a
# session of its own would get half the cores whatever its nice value. Its
# output goes to build-logs/<name>.log, shown when it fails.
#   background_build <name> <commands, which may call the build functions above>
declare -A background_pid=()
background_build() {
  local name=$1 commands=$2
  mkdir -p build-logs
  echo "--- building $name in the background (build-logs/$name.log)"
  set -m
  nice -n 19 bash -c "set -euo pipefail; jobs=$jobs
    $(declare -f benchmarks_build sanitizer_build fuzz_build); $commands" \
    >"build-logs/$name.log" 2>&1 &
  background_pid[$name]=$!
  set +m
}

# Waits for a build background_build started; its failure fails the stage.
wait_background() {
  local name=$1 status=0
  wait "${background_pid[$name]}" || status=$?
  unset "background_pid[$name]"
  if [ $status -ne 0 ]; then
    tail -n 80 "build-logs/$name.log"
    echo "the background build $name failed ($status); its output is in build-logs/$name.log" >&2
    return $status
  fi
  echo "--- $name built (build-logs/$name.log)"
}

stop_background() {
  local pid
  for pid in "${background_pid[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
}
trap stop_background EXIT

# The whole unit and end-to-end suite under one sanitizer preset, $2 tests
# side by side: under ASan as many as in the quick suite (its tests wait as
# the plain ones do); under TSan, which makes every program several times
# slower, one per core.
sanitizer_suite() {
  seed_test_costs "build-$1"
  ctest --preset "$1" -j"$2"
}

# The fault sweep and the console-input runs, with the ASan-built programs:
# hundreds of short runs that mostly wait (two side by side kept the cores a
# third busy), so three per core.
reliability_suite() {
  ctest --preset asan-reliability -j"$((jobs * 3))"
}

# In unity batches, as the other trees of this script: 110 s of CPU instead of 150.
fuzz_build() {
  CC=clang CXX=clang++ cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_LINKER=lld \
    -DCMAKE_UNITY_BUILD=ON
  cmake --build build-fuzz -j"$jobs"
}

# One fuzz target for a bounded time, starting from its corpus in the
# repository; new inputs go to a scratch corpus in the build tree, so the run
# leaves the repository as it was. Its output goes to build-fuzz/<target>.log.
fuzz_one() {
  local target=$1
  local seeds=tests/fuzz/corpus/$target
  local scratch=build-fuzz/corpus/$target
  mkdir -p "$scratch" "$seeds"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 -rss_limit_mb=4096 \
    -timeout=10 -artifact_prefix="build-fuzz/artifacts/$target-" "$scratch" "$seeds" \
    >"build-fuzz/$target.log" 2>&1
}

# Every fuzz target, as many side by side as there are cores (each fuzzer is
# one thread, so each still has a core of its own for its whole time). Any
# finding fails the stage.
fuzz_runs() {
  local targets target running=0 failed=()
  read -r -a targets <<<"$(tr '\n' ' ' <build-fuzz/fuzz_targets.txt)"
  mkdir -p build-fuzz/artifacts
  rm -f build-fuzz/*.failed
  for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    echo "--- fuzz $target for $fuzz_seconds s"
    (fuzz_one "$target" || touch "build-fuzz/$target.failed") &
    running=$((running + 1))
  done
  wait
  for target in "${targets[@]}"; do
    if [ -e "build-fuzz/$target.failed" ]; then
      rm -f "build-fuzz/$target.failed"
      tail -n 60 "build-fuzz/$target.log"
      failed+=("$target")
    fi
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "build-fuzz/$target.log" |
      sed "s/^/    $target /" || true
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets that found a fault: ${failed[*]}; the inputs are in build-fuzz/artifacts/" >&2
    return 1
  fi
}

total_start=$SECONDS
stage "dependencies" scripts/install_deps.sh
if [ "$mode" = camera ]; then
  stage "build" camera_build
  stage "camera check" scripts/camera_check.sh build/bin build/camera_check
  exit 0
fi
stage "npm packages" scripts/prepare_web.sh
stage "build" quick_build

if [ "$mode" = full ]; then
  # Each build after the first runs beside the test stage before it (see
  # background_build); its stage shows only the time left to wait for it.
  background_build benchmarks-and-asan "benchmarks_build; sanitizer_build asan"
  stage "quick suite" quick_suite
  stage "benchmarks and asan build" wait_background benchmarks-and-asan
  background_build tsan "sanitizer_build tsan"
  stage "asan suite" sanitizer_suite asan "$test_jobs"
  stage "asan sweep + console input" reliability_suite
  stage "tsan build" wait_background tsan
  background_build fuzz "fuzz_build"
  stage "tsan suite" sanitizer_suite tsan "$jobs"
  stage "fuzz build" wait_background fuzz
  stage "fuzz runs" fuzz_runs
else
  stage "quick suite" quick_suite
fi

echo
echo "=== timings ($mode)"
printf '%s\n' "${timings[@]}"
printf '%-28s %5d s\n' "total" "$((SECONDS - total_start))"

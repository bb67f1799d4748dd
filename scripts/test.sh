#!/usr/bin/env bash
# Builds brix and runs every test: once in a normal build, once under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, once under ThreadSanitizer; then runs the
# fuzz targets for a while.
# BRIX_REQUIRE_FIXTURES=1 (as CI sets it) makes a missing fixture image fail its tests
# instead of skipping them; it reaches every run below through the environment.
set -euo pipefail
cd "$(dirname "$0")/.."

# ctest starts every test in a process of its own; this runs the unit tests of the build
# folder $1 once more whole, in one process, in two shuffled orders, so that a test that
# depends on what an earlier one left behind fails. The first seed is fixed, the second
# new on each run; gtest prints it, and --gtest_random_seed=SEED repeats that order.
shuffled_unit_tests() {
  local seed
  for seed in 1 $(($(date +%s) % 99998 + 2)); do
    echo "The unit tests of $1/ in one process, shuffled with seed $seed ..." >&2
    timeout 1200 "$1/bin/brix_unit_tests" --gtest_shuffle --gtest_random_seed="$seed" \
      --gtest_brief=1
  done
}

bash scripts/setup.sh build
ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)"
shuffled_unit_tests build

bash scripts/setup.sh build-sanitize -DBRIX_SANITIZE=ON
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-sanitize --output-on-failure --timeout 600 -j "$(nproc)"
shuffled_unit_tests build-sanitize
unset UBSAN_OPTIONS

# Every test once more under ThreadSanitizer, which needs clang and its sanitizer runtime:
# a run without BRIX_THREADS has as many threads as CPUs, so the end-to-end tests walk with
# helper threads too, beside the tests of the parallel scan that set the thread counts.
. scripts/install.sh
command -v clang++ >/dev/null || install clang
tsan_runtime="$(clang -print-resource-dir)/lib/linux/libclang_rt.tsan-$(uname -m).a"
[ -f "$tsan_runtime" ] || install "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
echo "Building brix and its tests with ThreadSanitizer (clang) in build-tsan/, a few minutes ..." >&2
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_TSAN=ON \
  >/dev/null
cmake --build build-tsan -j "$(nproc)" >/dev/null
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --timeout 600 -j "$(nproc)"

# Root passes every permission of the file system, so the tests of refused permissions
# skip themselves (or the cases of theirs that root would pass); their names end in
# "AsUser". Run them once more as an unprivileged user where this tree lets one in. The
# tests start the command and load the module by their absolute paths, so those are what
# must be reachable.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_nobody=(timeout 600 setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR=/tmp)
  build=$PWD/build
  if "${as_nobody[@]}" test -x "$build/bin/brix" -a -x "$build/bin/brix_unit_tests" \
    -a -x "$build/bin/brix_e2e_tests" -a -r "$build/lib/brix/tarvo.library"; then
    "${as_nobody[@]}" "$build/bin/brix_unit_tests" --gtest_filter='*AsUser'
    "${as_nobody[@]}" "$build/bin/brix_e2e_tests" --gtest_filter='*AsUser'
  else
    echo "The tests of refused permissions stay skipped: user nobody cannot reach $build."
  fi
fi

bash scripts/fuzz.sh

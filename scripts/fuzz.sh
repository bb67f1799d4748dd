#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ (or the folder given
# as $1), installing clang and its fuzzer runtime when they are missing, and runs each
# target from its seed corpus for BRIX_FUZZ_SECONDS seconds (30 by default; the disk-image
# reader, whose inputs take longest and reach the most code, twice that). Prints the
# executions and the coverage of each target, and fails when one of them crashes.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${BRIX_FUZZ_SECONDS:-30}
targets=(device_table emulator_config board_list board_record amiga_pattern execute lock_name image pfs3 sfs beneath)

. scripts/install.sh

# The fuzzer and sanitizer runtimes come in a package of their own, named after clang's
# major version (libclang-rt-14-dev for Debian 12's clang).
fuzzer_runtime() {
  echo "$(clang -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v clang++ >/dev/null || need+=(clang)
[ ${#need[@]} -eq 0 ] || install "${need[@]}"
if [ ! -f "$(fuzzer_runtime)" ]; then
  install "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi

echo "Building the fuzz targets with clang in $build/, about a minute ..." >&2
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRIX_FUZZ=ON -DBRIX_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)" >/dev/null

# New inputs go to a work corpus in the build folder; the seeds in the tree stay as they
# are. A crashing input is kept in the artifacts folder for a look and a regression case.
failed=()
for target in "${targets[@]}"; do
  work="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  status=0
  time=$seconds
  [ "$target" = image ] && time=$((2 * seconds))
  "$build/fuzz/fuzz_$target" -max_total_time="$time" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  # A target that crashes on a seed prints neither figure.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  echo "fuzz_$target: ${runs:-0} executions, ${coverage:-no coverage}"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" || tail -n 20 "$log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that crashed: ${failed[*]} (logs in $build/fuzz-logs)"
  exit 1
fi

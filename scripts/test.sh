#!/usr/bin/env bash
# Builds brix and runs every test: once in a normal build, once under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer; then runs the fuzz targets for a while.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh build
ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)"

bash scripts/setup.sh build-sanitize -DBRIX_SANITIZE=ON
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure --timeout 600 -j "$(nproc)"

# Root may read every directory, so the tests of unreadable ones skip themselves; run
# them once more as an unprivileged user where this tree lets one in. The tests start the
# command and load the module by their absolute paths, so those are what must be reachable.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_nobody=(timeout 600 setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR=/tmp)
  build=$PWD/build
  if "${as_nobody[@]}" test -x "$build/bin/brix" -a -x "$build/bin/brix_unit_tests" \
    -a -x "$build/bin/brix_e2e_tests" -a -r "$build/lib/brix/tarvo.library"; then
    "${as_nobody[@]}" "$build/bin/brix_unit_tests" --gtest_filter='*CannotBeRead*'
    "${as_nobody[@]}" "$build/bin/brix_e2e_tests" --gtest_filter='*Unreadable*'
  else
    echo "The tests of unreadable directories stay skipped: user nobody cannot reach $build."
  fi
fi

bash scripts/fuzz.sh

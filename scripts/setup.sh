#!/usr/bin/env bash
# Installs what building brix needs when it is missing, then builds it into build/ (or
# the folder given as $1, with further CMake options after it). With -DBRIX_TESTS=OFF
# among those options only the command and its module are built, and only what they
# need is installed; without it the tests are built too, with what they need.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
shift || true
tests=ON
for option in "$@"; do
  case $option in -DBRIX_TESTS=OFF) tests=OFF ;; -DBRIX_TESTS=*) tests=ON ;; esac
done

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
if [ "$tests" = ON ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  # The tests check the disk images they write against another reader of the format.
  command -v unadf >/dev/null || need+=(unadf)
  # A test renders the manual page with groff and fails on its warnings.
  command -v groff >/dev/null || need+=(groff-base)
  # The tests of the Debian package make it with cpack (which needs dpkg-shlibdeps and file),
  # unpack it and check it with lintian.
  command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
  command -v file >/dev/null || need+=(file)
  command -v lintian >/dev/null || need+=(lintian)
  # The tests of the export have ncdu read it back.
  command -v ncdu >/dev/null || need+=(ncdu)
fi
. scripts/install.sh
[ ${#need[@]} -eq 0 ] || install "${need[@]}"

if [ -f "$build/CMakeCache.txt" ]; then
  echo "Building brix (RelWithDebInfo${*:+ $*}) in $build/, only what changed since the last build ..." >&2
else
  echo "Building brix (RelWithDebInfo${*:+ $*}) in $build/, a minute or two on four cores ..." >&2
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_TESTS="$tests" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

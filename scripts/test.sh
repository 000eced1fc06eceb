#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the ASan+UBSan build, and TSan over the threaded parts.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

run_build() {  # name, ctest label filter args, cmake args...
  local name=$1 filter=$2; shift 2
  echo "=== $name build ==="
  cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  # shellcheck disable=SC2086
  ctest --test-dir "build/$name" --output-on-failure --timeout 600 -j "$jobs" $filter
}

run_build release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# System libraries under the GTK tests keep caches they never free.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
run_build asan "-LE no-asan" -DCMAKE_BUILD_TYPE=Debug -DVELQUIST_SANITIZE=address,undefined -DVELQUIST_BUILD_BENCH=OFF
run_build tsan "-L threaded" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUIST_SANITIZE=thread -DVELQUIST_BUILD_BENCH=OFF

# The Windows layer: cross-built with mingw-w64, its tests run under Wine.
scripts/test-windows.sh

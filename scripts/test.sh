#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every
# test: the normal build, the ASan+UBSan build, TSan over the threaded parts,
# and the Windows layer under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# One formatting style, .clang-format, for every C++ file.
scripts/check-format.sh

jobs=$(nproc)

# Each build is a preset of CMakePresets.json (build/<name>, its label filter).
run_build() {  # preset name
  local name=$1
  echo "=== $name build ==="
  cmake --preset "$name" >/dev/null
  cmake --build --preset "$name" -j "$jobs"
  ctest --preset "$name" -j "$jobs"
}

run_build release
# System libraries under the GTK tests keep caches they never free.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
run_build asan
run_build tsan

# The Windows layer: cross-built with mingw-w64, its tests run under Wine.
scripts/test-windows.sh

#!/usr/bin/env bash
# Builds the Windows layer with mingw-w64 and runs its tests under Wine, in a
# Wine prefix of its own inside the build folder. One wineserver is kept
# running for the whole run, so each test program starts quickly; it is
# stopped at the end, also when something fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/windows
jobs=$(nproc)

echo "=== windows build ==="
cmake --preset windows >/dev/null
cmake --build "$build" -j "$jobs"

export WINEPREFIX=$PWD/$build/wineprefix
export WINEDEBUG=-all
# Neither .NET nor the HTML engine is needed: the new prefix does not ask for them.
export WINEDLLOVERRIDES="mscoree,mshtml="

stop_wineserver() { wineserver -k 2>/dev/null || true; }
trap stop_wineserver EXIT

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "creating the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
wineserver -p >/dev/null 2>&1
# No display needed: the null graphics driver still has windows, classes and
# messages. A crashing program fails its test instead of opening a dialog.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs"

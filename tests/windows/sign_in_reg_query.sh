#!/usr/bin/env bash
# The sign-in entry as the system's own tool sees it: turned on through the
# program's store on the real roots, read from outside with Wine's reg, then
# turned off again. Wine lets anyone write HKEY_LOCAL_MACHINE, so the entry
# goes there, as for an elevated run on Windows.
#
#   sign_in_reg_query.sh SIGN_IN_TOOL.exe
set -euo pipefail

tool=$1
program='C:\Program Files\Velquist\velquist.exe'
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

answers=$(wine "$tool" "$program" enable is_enabled | tr -d '\r')
[[ $answers == $'null\ntrue' ]] || fail "enable, is_enabled answered: $answers"

listed=$(wine reg query "$key" /v Velquist | tr -d '\r')
expected="    Velquist    REG_SZ    \"$program\" --minimized"
grep -qxF -- "$expected" <<<"$listed" || fail "reg query shows: $listed"

answers=$(wine "$tool" "$program" disable is_enabled | tr -d '\r')
[[ $answers == $'null\nfalse' ]] || fail "disable, is_enabled answered: $answers"
if wine reg query "$key" /v Velquist >/dev/null 2>&1; then
  fail "the run value is still there after disable"
fi
echo "ok: $expected"

#!/usr/bin/env bash
# Installs what is missing, builds Velquist desktop (optimised) and starts it.
# Arguments are handed to the program (its only switch is --minimized).
#
# Without a display (no DISPLAY), it runs on a virtual one: Xvfb with the
# openbox window manager, a small system tray (trayer) that holds the
# program's tray icon, and a private session bus; it says how to look at it.
#
# VELQUIST_PROGRAM names a program that is already built: then nothing is
# installed or built (the tests start this script that way).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
if [[ -n "${VELQUIST_PROGRAM:-}" ]]; then
  program="$VELQUIST_PROGRAM"
else
  scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target velquist
  program="$PWD/$build/src/app/velquist"
fi

if [[ -n "${DISPLAY:-}" ]]; then
  exec "$program" "$@"
fi

# A virtual display of our own; everything started here is stopped by pid on the way out.
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT INT TERM

exec {display_pipe}<> <(:)
# -noreset: a client that connects while the last one leaves is not turned away.
Xvfb -displayfd "$display_pipe" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 -u "$display_pipe" number || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"

if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  exec {bus_pipe}<> <(:)
  dbus-daemon --session --nofork --nopidfile --print-address="$bus_pipe" >/dev/null 2>&1 &
  pids+=($!)
  read -r -t 20 -u "$bus_pipe" DBUS_SESSION_BUS_ADDRESS || { echo "dbus-daemon did not start" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS
fi

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
# A system tray at the bottom right, as a desktop has one: with no panel on
# the bus the program shows its tray icon there, so after the window's
# close button the icon brings it back and its menu quits the program.
trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
  --transparent false --tint 0x1d2330 >/dev/null 2>&1 &
pids+=($!)

screenshot="$(cd "$(dirname "$program")" && pwd)/velquist-screen.png"
cat <<EOF
Velquist desktop runs on the virtual display $DISPLAY.
  See it:         import -display $DISPLAY -window root "$screenshot"   (a picture is taken there in 5 s)
  Or live:        x11vnc -display $DISPLAY -localhost   (then a VNC viewer on localhost:5900)
  Its tray icon:  bottom right (left click: the window; right click: the menu with Quit)
  Its tray item:  DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS' gdbus call --session \\
                    --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \\
                    --method org.freedesktop.DBus.ListNames   (look for org.kde.StatusNotifierItem-*)
  Stop it:        Ctrl+C, or Quit in the tray icon's menu
EOF

"$program" "$@" &
program_pid=$!
pids+=("$program_pid")
(sleep 5 && import -display "$DISPLAY" -window root "$screenshot" 2>/dev/null && echo "Screenshot: $screenshot") &
set +e
wait "$program_pid"
status=$?
set -e
echo "Velquist desktop ended with exit code $status"
exit "$status"

#!/usr/bin/env bash
# A private desktop for a browser test: Xvfb (1280x1024) with openbox, a
# solid root colour, a session bus and the accessibility bridge on. Prints
# its DISPLAY, DBUS_SESSION_BUS_ADDRESS and XAUTHORITY one per line, then
# keeps the desktop until its standard input closes.
set -euo pipefail
if [[ "${1:-}" != "--inside" ]]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -noreset -ac -nolisten tcp" "$0" --inside
fi
unset NO_AT_BRIDGE
xsetroot -solid "#204060"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
  sleep 0.05
done
echo "DISPLAY=$DISPLAY"
echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
echo "XAUTHORITY=${XAUTHORITY:-}"
echo "ready"
cat >/dev/null || true
kill "$wm" 2>/dev/null || true

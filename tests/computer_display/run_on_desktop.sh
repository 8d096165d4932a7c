#!/usr/bin/env bash
# Runs a program on a private X server (1920x1080, EWMH window manager,
# solid root colour) with a private session bus. Unlike the window-host tests
# it keeps the accessibility bridge on. XVFB_EXTRA_ARGS adds server options.
set -euo pipefail
if [[ "${1:-}" != "--inside" ]]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -noreset -ac -nolisten tcp ${XVFB_EXTRA_ARGS:-}" "$0" --inside "$@"
fi
shift
unset NO_AT_BRIDGE
xsetroot -solid "#204060"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
  sleep 0.05
done
status=0
"$@" || status=$?
kill "$wm" 2>/dev/null || true
exit "$status"

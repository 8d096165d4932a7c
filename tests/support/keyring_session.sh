#!/usr/bin/env bash
# Runs a command inside a private Secret Service: its own D-Bus session bus
# and a gnome-keyring whose default collection is created and unlocked at
# once (a non-empty password on standard input; an empty one would ask a
# graphical prompter). The keyring's files live under DIR, never in the
# user's home. The bus address is written to DIR/bus-address, so a test can
# look entries up with secret-tool.
#
# usage: keyring_session.sh DIR COMMAND [ARGS...]
set -euo pipefail
dir="$1"
shift
mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime"
exec dbus-run-session -- bash -c '
  set -euo pipefail
  printf "%s" "$DBUS_SESSION_BUS_ADDRESS" > "$0/bus-address"
  printf velto-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' "$dir" "$@"

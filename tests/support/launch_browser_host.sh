#!/usr/bin/env bash
# Starts `velto --browser --port 0` isolated from the user's data: private
# HOME and XDG_* folders (XDG_RUNTIME_DIR 0700), and a "config.json" whose
# ComfyUI port and Ollama base point at closed ephemeral loopback ports, so
# nothing probes a real default port. Used by the Playwright fixture and by
# ctest cases that start the browser host.
#
# usage: launch_browser_host.sh VELTO_BINARY ROOT [extra velto args...]
# ROOT must be an empty folder; the data folders are made inside it. Set
# KH_MARK_ONBOARDING_DONE=1 to start with the onboarding marker written.
# The script execs velto, so its pid is velto's.
set -euo pipefail
velto="$1"
root="$2"
shift 2

mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime" "$root/state"
chmod 700 "$root/runtime"
export HOME="$root/home"
export XDG_DATA_HOME="$root/data"
export XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/runtime"
unset APPDATA

# Two ports that were free a moment ago and are closed now.
read -r comfy_port ollama_port < <(/usr/bin/python3 - <<'PY'
import socket
ports = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    ports.append(s.getsockname()[1])
    s.close()
print(*ports)
PY
)
mkdir -p "$XDG_DATA_HOME/velto-ai"
printf '{"comfyui_port": %d, "ollama_base": "http://127.0.0.1:%d"}\n' "$comfy_port" "$ollama_port" \
  > "$XDG_DATA_HOME/velto-ai/config.json"

if [[ "${KH_MARK_ONBOARDING_DONE:-}" == "1" ]]; then
  mkdir -p "$XDG_DATA_HOME/Velto AI"
  printf 1 > "$XDG_DATA_HOME/Velto AI/onboarding_done"
fi

exec "$velto" --browser --port 0 "$@"

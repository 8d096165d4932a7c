#!/usr/bin/env bash
# Runs a program on a private X server and a private session bus, with the
# WebKit settings a framebuffer without a GPU needs.
set -euo pipefail
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"

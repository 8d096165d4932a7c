#!/usr/bin/env bash
# Builds the engine program (kh-llama-server) for a development run; it lands
# in the build folder beside velto, where a run from the source tree finds it.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release-asserts}"
if [[ ! -f "build/$preset/build.ninja" ]]; then
  cmake --preset "$preset" >/dev/null
fi
cmake --build --preset "$preset" --target kh-llama-server -j 3

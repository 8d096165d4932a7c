#!/usr/bin/env bash
# Peak resident memory of the real program under the remote server's crowd
# and relay loads: the RemoteCrowd cases of velto_remote_tests, run inside
# private network namespaces, each print the program's peak resident size
# before and after its load:
#   - 8 LAN hosts stream 32 MiB chunked bodies with no session
#   - a phone sends 256 MiB through "/ws" to a ComfyUI that reads nothing
#   - ComfyUI sends 256 MiB of messages to a page that reads nothing
#   - 9 hosts hold 64 idle connections each, then the paired phone asks
# Give another build's velto to measure it instead (for a "before" figure;
# the cases' own checks then fail where that build has the faults).
#
# Measured (release-asserts build, 2026-12-17), growth of the program's peak
# resident size over its load, before these relays and limits were bounded
# and after:
#   chunked bodies without a session        +333 MB  ->   +0 MB
#   phone -> ComfyUI that reads nothing      +250 MB  ->   +6 MB
#   ComfyUI -> page that reads nothing       +146 MB  ->  +13 MB
#                 (before: the page was closed once 128 MiB waited for it)
#   9 x 64 idle connections, then the phone    +4 MB  ->   +4 MB
#                 (before: the phone's connection was refused; after: answered)
#
# usage: bench/remote_crowd/run.sh BUILD_DIR [VELTO_BINARY]
# Needs root (or CAP_SYS_ADMIN and CAP_NET_ADMIN) for the namespaces.
set -uo pipefail
build="${1:?usage: run.sh BUILD_DIR [VELTO_BINARY]}"
export KH_CROWD_VELTO="${2:-}"
"$build/tests/velto_remote_tests" --gtest_filter='RemoteCrowd.*' 2>&1 | grep '^\[figures\]' | sed 's/^\[figures\] //'

#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the browser host's address line, idle
resident memory and the shared libraries mapped at idle, for `velto --browser`
with private data folders; and the time of `velto --version`.

usage: bench/startup/startup_bench.py [path/to/velto] [runs]
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

velto = sys.argv[1] if len(sys.argv) > 1 else "build/release-asserts/velto"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20

# Libraries of the window host, which the browser host must never map.
WINDOW_LIBRARIES = re.compile(r"lib(gtk|gdk|webkit2gtk|javascriptcoregtk|ayatana)")


def mapped_libraries(pid):
    """The shared objects mapped into the process (one entry per file)."""
    found = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and ".so" in os.path.basename(fields[5].strip()):
                found.add(fields[5].strip())
    return found


def private_env(root):
    env = dict(os.environ)
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        path = os.path.join(root, name.lower())
        os.makedirs(path, mode=0o700)
        env[name] = path
    return env


def one_run():
    with tempfile.TemporaryDirectory() as root:
        env = private_env(root)
        start = time.perf_counter()
        child = subprocess.Popen([velto, "--browser"], stdout=subprocess.PIPE, env=env, text=True)
        for line in child.stdout:
            if line.startswith("Velto AI browser host: "):
                break
        listening = time.perf_counter() - start
        time.sleep(0.5)  # let it settle before reading its memory
        with open(f"/proc/{child.pid}/status") as status:
            rss_kb = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:"))
        libraries = mapped_libraries(child.pid)
        child.send_signal(signal.SIGTERM)
        child.wait(timeout=10)
        return listening * 1000, rss_kb / 1024, libraries


def version_run():
    start = time.perf_counter()
    subprocess.run([velto, "--version"], stdout=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - start) * 1000


results = [one_run() for _ in range(runs)]
times = [r[0] for r in results]
rss = [r[1] for r in results]
libraries = results[-1][2]
window = sorted(os.path.basename(l) for l in libraries if WINDOW_LIBRARIES.search(os.path.basename(l)))
version = [version_run() for _ in range(runs)]
print(f"exec to listening: median {statistics.median(times):.1f} ms, "
      f"min {min(times):.1f} ms, max {max(times):.1f} ms (target < 150 ms)")
print(f"idle RSS: median {statistics.median(rss):.1f} MB (target < 40 MB)")
print(f"shared libraries mapped at idle: {len(libraries)}, of the window host: {len(window)}"
      + (f" ({', '.join(window)})" if window else ""))
print(f"velto --version: median {statistics.median(version):.1f} ms")

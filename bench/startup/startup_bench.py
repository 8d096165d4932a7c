#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the browser host's address line, and
idle resident memory, for `velto --browser` with private data folders.

usage: bench/startup/startup_bench.py [path/to/velto] [runs]
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

velto = sys.argv[1] if len(sys.argv) > 1 else "build/release-asserts/velto"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20


def one_run():
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ)
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            path = os.path.join(root, name.lower())
            os.makedirs(path, mode=0o700)
            env[name] = path
        start = time.perf_counter()
        child = subprocess.Popen([velto, "--browser"], stdout=subprocess.PIPE, env=env, text=True)
        for line in child.stdout:
            if line.startswith("Velto AI browser host: "):
                break
        listening = time.perf_counter() - start
        time.sleep(0.5)  # let it settle before reading its memory
        with open(f"/proc/{child.pid}/status") as status:
            rss_kb = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:"))
        child.send_signal(signal.SIGTERM)
        child.wait(timeout=10)
        return listening * 1000, rss_kb / 1024


results = [one_run() for _ in range(runs)]
times = [r[0] for r in results]
rss = [r[1] for r in results]
print(f"exec to listening: median {statistics.median(times):.1f} ms, "
      f"min {min(times):.1f} ms, max {max(times):.1f} ms (target < 150 ms)")
print(f"idle RSS: median {statistics.median(rss):.1f} MB (target < 40 MB)")

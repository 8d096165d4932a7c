#!/usr/bin/env python3
"""Window start benchmark: `velto` (the window host) on a private X server
without GPU, as the display tests run it. For each round, with private data
folders and the onboarding marker written:

  exec -> window shown         the main window is viewable (xdotool, polled every 5 ms)
  exec -> first painted frame  the page's own report, the log line "Interface ready in N ms"
  PSS after 5 s idle           summed over velto and every process below it (the WebKit
                               web and network processes), from /proc/<pid>/smaps_rollup

usage: bench/desktop/window_start.py [path/to/velto] [rounds] [--fresh] [--env NAME=VALUE ...]
                                     [--variant LABEL:PATH:NAME=VALUE,NAME=VALUE ...]

Each round first starts velto once in the same folders and ends it after its
first frame, so that the timed start is a returning user's: the interface's
stored settings say onboarding is done and the chat frame renders first. With
--fresh the timed start is the first one of a fresh web profile, which shows
the onboarding view until the store restore after the first frame.

Without DISPLAY it runs itself under dbus-run-session and xvfb-run. --env sets
a variable for velto only (for example WEBKIT_DISABLE_COMPOSITING_MODE=1), to
compare WebKit settings; several may be given. Each --variant adds a program
(PATH, empty for the first argument's) with its own variables; the variants
take turns round by round, so that a machine whose load changes meanwhile
weighs on all of them alike. Every round also reports the processor time that
velto and its WebKit processes had spent when the page reported its first
frame, which depends less on the machine's load than the clock does.
"""
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

READY = re.compile(r"Interface ready in (\d+) ms")
IDLE_SECONDS = 5


def under_xvfb():
    if os.environ.get("DISPLAY"):
        return
    os.environ["NO_AT_BRIDGE"] = "1"
    command = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp",
               sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    os.execvp(command[0], command)


def parse_args():
    positional, extra_env, variants, fresh = [], {}, [], False
    args = iter(sys.argv[1:])
    for arg in args:
        if arg == "--fresh":
            fresh = True
        elif arg == "--env":
            name, _, value = next(args).partition("=")
            extra_env[name] = value
        elif arg == "--variant":
            label, path, settings = (next(args).split(":", 2) + ["", ""])[:3]
            env = dict(pair.partition("=")[::2] for pair in settings.split(",") if pair)
            variants.append((label, path, env))
        else:
            positional.append(arg)
    velto = os.path.abspath(positional[0] if positional else "build/release-asserts/velto")
    rounds = int(positional[1]) if len(positional) > 1 else 5
    if not variants:
        variants = [(" ".join(f"{k}={v}" for k, v in extra_env.items()) or "the program's defaults", "", {})]
    return rounds, fresh, [(label, os.path.abspath(path) if path else velto, {**extra_env, **env})
                           for label, path, env in variants]


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_env(root, extra_env):
    env = dict(os.environ)
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
        path = os.path.join(root, name.lower())
        os.makedirs(path, mode=0o700)
        env[name] = path
    env.pop("APPDATA", None)
    env["NO_COLOR"] = "1"
    data = env["XDG_DATA_HOME"]
    os.makedirs(os.path.join(data, "velto-ai"))
    with open(os.path.join(data, "velto-ai", "config.json"), "w") as config:
        config.write('{"comfyui_port": %d, "ollama_base": "http://127.0.0.1:%d"}\n' % (closed_port(), closed_port()))
    os.makedirs(os.path.join(data, "Velto AI"))
    with open(os.path.join(data, "Velto AI", "onboarding_done"), "w") as marker:
        marker.write("1")
    env.update(extra_env)
    return env


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_mb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def window_visible():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velto AI$"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return found.returncode == 0 and found.stdout.strip() != b""


def stop(child, processes):
    child.send_signal(signal.SIGTERM)
    try:
        child.wait(timeout=15)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    for pid in processes[1:]:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def prime(velto, env):
    """Starts velto once and ends it after its first frame and the store
    restore, so that the interface's settings are stored in the web profile."""
    child = subprocess.Popen([velto], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
    seen = threading.Event()

    def read_output():
        for line in child.stdout:
            if READY.search(line):
                seen.set()

    threading.Thread(target=read_output, daemon=True).start()
    deadline = time.perf_counter() + 60
    while not seen.is_set() and child.poll() is None and time.perf_counter() < deadline:
        seen.wait(0.05)
    if not seen.is_set():
        ended = child.poll()
        stop(child, descendants(child.pid))
        if ended is not None:
            raise RuntimeError(f"the priming start ended early with {ended}")
        raise RuntimeError("the priming start gave no first frame within 60 s")
    time.sleep(3)
    stop(child, descendants(child.pid))


def one_round(velto, extra_env, fresh):
    with tempfile.TemporaryDirectory() as root:
        env = private_env(root, extra_env)
        if not fresh:
            prime(velto, env)
        ready = {}
        start = time.perf_counter()
        child = subprocess.Popen([velto], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)

        def read_output():
            for line in child.stdout:
                match = READY.search(line)
                if match and "ms" not in ready:
                    ready["ms"] = int(match.group(1))
                    ready["seen"] = time.perf_counter()
                    ready["cpu"] = sum(cpu_seconds(pid) for pid in descendants(child.pid))

        reader = threading.Thread(target=read_output, daemon=True)
        reader.start()
        shown = None
        deadline = start + 60
        while time.perf_counter() < deadline and (shown is None or "ms" not in ready):
            if shown is None and window_visible():
                shown = (time.perf_counter() - start) * 1000
            if child.poll() is not None:
                raise RuntimeError(f"velto ended early with {child.returncode}")
            time.sleep(0.005)
        if shown is None or "ms" not in ready:
            child.kill()
            raise RuntimeError("the window or the readiness line did not come within 60 s")
        time.sleep(IDLE_SECONDS)
        processes = descendants(child.pid)
        by_name = {}
        for pid in processes:
            name = process_name(pid)
            by_name[name] = by_name.get(name, 0.0) + pss_mb(pid)
        stop(child, processes)
        return shown, ready["ms"], sum(by_name.values()), by_name, ready["cpu"], os.getloadavg()[0]


def report(label, results):
    shown = [r[0] for r in results]
    painted = [r[1] for r in results]
    total = [r[2] for r in results]
    cpu = [r[4] for r in results]
    loads = [r[5] for r in results]
    names = sorted({name for r in results for name in r[3]})
    print(f"{label}: {len(results)} rounds; load {min(loads):.1f} to {max(loads):.1f}")
    print(f"  exec to window shown: median {statistics.median(shown):.0f} ms "
          f"(min {min(shown):.0f}, max {max(shown):.0f})")
    print(f"  exec to first painted frame: median {statistics.median(painted):.0f} ms "
          f"(min {min(painted):.0f}, max {max(painted):.0f}; target < 1000 ms)")
    print(f"  processor time until then: median {statistics.median(cpu):.2f} s "
          f"(min {min(cpu):.2f}, max {max(cpu):.2f})")
    print(f"  PSS after {IDLE_SECONDS} s idle: median {statistics.median(total):.0f} MB "
          f"(min {min(total):.0f}, max {max(total):.0f}; target <= 250 MB)")
    for name in names:
        print(f"    {name}: median {statistics.median([r[3].get(name, 0.0) for r in results]):.0f} MB")


def main():
    under_xvfb()
    rounds, fresh, variants = parse_args()
    results = {label: [] for label, _, _ in variants}
    for _ in range(rounds):
        for label, velto, env in variants:
            results[label].append(one_round(velto, env, fresh))
    for label, _, _ in variants:
        report(label, results[label])


if __name__ == "__main__":
    main()

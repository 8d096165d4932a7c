#!/usr/bin/env python3
"""Bytes over the window host's bridge, 256 MiB each way, run once: the page
saves a file it made through save_binary_file_dialog (upload: Uint8Array
pieces posted to the bridge handler), and reads a loopback server's answer
through proxy_localhost_stream (download: the page fetches the answer's
transfer from the velto scheme). Printed per direction: the time, the
throughput, and the peak memory growth of velto and of the WebKit web and
network processes against the payload's size. There is no target.

`velto --automation` is driven by WebKitWebDriver on a private X server, with
private data folders, as the display tests do.

usage: bench/desktop/bytes_window_bench.py [path/to/velto] [--mib 256]
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_start  # noqa: E402  (its private folders and process tree)

MIB = 1024 * 1024
SIZE = 256 * MIB


def webdriver(port, method, path, body=None, timeout=900):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        return json.loads(answer.read())["value"]


def run_in_page(port, session, body):
    script = ("const done = arguments[arguments.length - 1];"
              "(async () => {" + body + "})().then(v => done({ok: v}), e => done({err: String(e)}));")
    return webdriver(port, "POST", f"/session/{session}/execute/async", {"script": script, "args": []})


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def reset_peak(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as refs:
            refs.write("5")
    except OSError:
        pass


def serve_body(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def under_xvfb():
    if os.environ.get("DISPLAY"):
        return
    os.environ["NO_AT_BRIDGE"] = "1"
    os.environ["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    command = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp",
               sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    os.execvp(command[0], command)


def main():
    global SIZE
    under_xvfb()
    args = sys.argv[1:]
    if "--mib" in args:
        at = args.index("--mib")
        SIZE = int(args[at + 1]) * MIB
        del args[at:at + 2]
    velto = os.path.abspath(args[0] if args else "build/release-asserts/velto")
    root = tempfile.mkdtemp(prefix="velto-bytes-bench-")
    target = os.path.join(root, "big.bin")
    answers = os.path.join(root, "answers.jsonl")
    with open(answers, "w") as out:
        out.write(json.dumps(target) + "\n")
    env = window_start.private_env(os.path.join(root, "home"), {"KH_DIALOG_ANSWERS": answers})
    server = serve_body(b"\x07" * SIZE)
    url = f"http://127.0.0.1:{server.server_address[1]}/big.bin"

    port = window_start.closed_port()
    driver = subprocess.Popen(["/usr/bin/WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                if webdriver(port, "GET", "/status", timeout=2).get("ready"):
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise SystemExit("WebKitWebDriver did not start")
            time.sleep(0.1)
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": velto, "args": ["--automation"]},
            "timeouts": {"script": 900_000}}}}
        session = webdriver(port, "POST", "/session", capabilities, timeout=120)["sessionId"]
        run_in_page(port, session, "while (!window.__VELTO_SHELL__) await new Promise(r => setTimeout(r, 50));")
        tree = window_start.descendants(driver.pid)
        named = {pid: window_start.process_name(pid) for pid in tree}
        backend = next(pid for pid, name in named.items() if name == "velto")
        page = [pid for pid, name in named.items() if name.startswith("WebKit") and pid != driver.pid
                and name != "WebKitWebDriver"]

        def measure(name, body):
            watched = [backend] + page
            for pid in watched:
                reset_peak(pid)
            before = {pid: status_kib(pid, "VmRSS") for pid in watched}
            started = time.monotonic()
            outcome = run_in_page(port, session, body)
            seconds = time.monotonic() - started
            grown = {pid: max(0, status_kib(pid, "VmHWM") - before[pid]) * 1024 for pid in watched}
            page_text = ", ".join(f"{named[pid]} +{grown[pid] / MIB:.0f} MiB ({grown[pid] / SIZE:.2f}×)" for pid in page)
            print(f"{name}: {outcome} in {seconds:.2f} s, {SIZE / MIB / seconds:.0f} MiB/s; peak growth "
                  f"velto +{grown[backend] / MIB:.0f} MiB ({grown[backend] / SIZE:.2f}×), {page_text}")

        run_in_page(port, session, f"window.__big = new Uint8Array({SIZE}).fill(7); return null;")
        measure("upload (save_binary_file_dialog)", """
            const saved = await window.__VELTO_SHELL__.invoke('save_binary_file_dialog',
                                                              {bytes: window.__big, defaultName: 'big.bin'});
            window.__big = null;
            return saved ? 'saved' : 'not saved';""")
        measure("download (proxy_localhost_stream)", """
            const bytes = await window.__VELTO_SHELL__.invoke('proxy_localhost_stream',
                                                              {url: '%s', method: 'GET', body: null});
            return bytes.byteLength + ' bytes';""" % url)
        try:
            run_in_page(port, session, "window.__VELTO_SHELL__.invoke('exit_app'); return null;")
        except OSError:
            pass
    finally:
        driver.terminate()
        driver.wait(timeout=30)
        server.shutdown()


if __name__ == "__main__":
    main()

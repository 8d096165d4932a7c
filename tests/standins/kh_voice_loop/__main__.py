import hmac
import json
import os
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def emit(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def main():
    try:
        with open("standin.json", encoding="utf-8") as f:
            config = json.load(f)
    except OSError:
        config = {}
    token = os.environ.get("KH_VOICE_TOKEN", "")

    class Health(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            given = self.headers.get("Authorization", "")
            ok = hmac.compare_digest(given.encode(), ("Bearer " + token).encode())
            body = b'{"ok":true}' if ok else b'{"error":"unauthorized"}'
            self.send_response(200 if ok else 401)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Health)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]

    child = None
    if config.get("spawn_child"):
        child = subprocess.Popen(["sleep", "300"])
    record = {
        "argv": sys.argv,
        "cwd": os.getcwd(),
        "env": dict(os.environ),
        "pid": os.getpid(),
        "child": child.pid if child else None,
        "port": port,
    }
    with open("standin-record.json.tmp", "w", encoding="utf-8") as f:
        json.dump(record, f)
    os.replace("standin-record.json.tmp", "standin-record.json")

    lines = int(config.get("stderr_lines", 0))
    length = int(config.get("stderr_line_length", 20))
    for i in range(lines):
        sys.stderr.write(("%d:" % i + "x" * length)[:length] + "\n")
    if config.get("stderr_invalid"):
        sys.stderr.buffer.write(b"bad \xff\xfe bytes\n")
        sys.stderr.flush()
        sys.stdout.buffer.write(b"\xff\xfe not an event\n")
        sys.stdout.flush()
    sys.stderr.flush()

    time.sleep(config.get("delay_ms", 0) / 1000.0)
    for bad in config.get("bad_ports", []):
        emit({"event": "listening", "port": bad})
    if config.get("ready_first"):
        emit({"event": "ready"})
    if "fatal" in config:
        event = {"event": "fatal"}
        event.update(config["fatal"])
        emit(event)
    else:
        emit({"event": "listening", "port": port})
        if not config.get("never_ready"):
            emit({"event": "ready"})
    if config.get("stderr_invalid"):
        sys.stderr.write("after the bad bytes\n")
        sys.stderr.flush()
    if "exit_code" in config:
        sys.exit(int(config["exit_code"]))
    if config.get("close_stdout"):
        sys.stdout.flush()
        os.close(1)

    deadline = time.time() + config.get("hold_seconds", 300)
    if config.get("ignore_stdin_close"):
        while time.time() < deadline:
            time.sleep(0.2)
        return 0
    # Leave when standard input closes.
    while time.time() < deadline:
        if not sys.stdin.buffer.read(4096):
            break
    if child:
        child.terminate()
    return 0


if __name__ == "__main__":
    sys.exit(main())

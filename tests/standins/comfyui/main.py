#!/usr/bin/env python3
"""Stand-in for ComfyUI's main.py, as the supervisor sees it. Tests copy this
file (and the empty "comfy" package) into fixture folders and start it the
way the program starts ComfyUI.

Honours --listen, --port, --enable-cors-header (echoed as
Access-Control-Allow-Origin), --cpu, --use-flash-attention,
--extra-model-paths-config, --input-directory and --output-directory.
Serves GET /system_stats (200, JSON) and POST /free (the body is appended to
"standin-free.json"; the answer is 200 or the chosen status).

"standin.json" beside this file sets its behaviour (every key optional):
  "delay_ms":     wait this long before listening
  "never_listen": true to never listen (runs until killed)
  "lines":        texts to print on standard output first
  "invalid_utf8": true to print one line of bytes that are not UTF-8 first
  "line_count":   then print this many numbered lines "line N"
  "exit_code":    after printing, exit with this code instead of serving
  "free_status":  the status POST /free answers (default 200)
  "quick_test":   how "--quick-test-for-ci" ends: "ok" (exit 0, the default),
                  "unknown" (argparse refuses it as unrecognized) or
                  "traceback" (a traceback on standard error, exit 1)
  "reuse_port":   true to share the port (SO_REUSEPORT) with a test's own
                  listener
  "queue":        what GET /queue answers, read at each request: an object
                  {"status": N, "body": <any JSON>, "raw": "<text>"}; by
                  default 200 with empty "queue_running" and "queue_pending"

At start it writes "standin-record.json" beside this file: its argv, working
folder, process id and the environment variables the supervisor sets.
"""
import argparse
import json
import os
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDED_ENV = ["TQDM_DISABLE", "PYTHONUNBUFFERED", "PYTHONIOENCODING", "PYTHONUTF8",
                "CUDA_VISIBLE_DEVICES", "CUDA_DEVICE_ORDER", "HIP_VISIBLE_DEVICES",
                "ROCR_VISIBLE_DEVICES", "ONEAPI_DEVICE_SELECTOR"]


def load_plan():
    try:
        with open(os.path.join(HERE, "standin.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return {}


def write_record():
    record = {"argv": sys.argv, "cwd": os.getcwd(), "executable": sys.executable, "pid": os.getpid(),
              "env": {name: os.environ[name] for name in RECORDED_ENV if name in os.environ}}
    with open(os.path.join(HERE, "standin-record.json"), "w", encoding="utf-8") as handle:
        json.dump(record, handle)


def make_handler(cors_origin, free_status):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, value):
            body = json.dumps(value).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            if cors_origin:
                self.send_header("Access-Control-Allow-Origin", cors_origin)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def answer_queue(self, queue):
            if "raw" in queue:
                body = queue["raw"].encode("utf-8")
                self.send_response(int(queue.get("status", 200)))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            self.answer(int(queue.get("status", 200)),
                        queue.get("body", {"queue_running": [], "queue_pending": []}))

        def do_GET(self):
            if self.path.split("?")[0] == "/system_stats":
                return self.answer(200, {"system": {"os": "posix", "python_version": sys.version},
                                         "devices": []})
            if self.path.split("?")[0] == "/queue":
                return self.answer_queue(load_plan().get("queue", {}))
            self.answer(404, {"error": "not found"})

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            if self.path.split("?")[0] != "/free":
                return self.answer(404, {"error": "not found"})
            name = os.path.join(HERE, "standin-free.json")
            try:
                with open(name, encoding="utf-8") as handle:
                    seen = json.load(handle)
            except (OSError, ValueError):
                seen = []
            seen.append(body.decode("utf-8", "replace"))
            with open(name, "w", encoding="utf-8") as handle:
                json.dump(seen, handle)
            self.answer(free_status, {})

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8188)
    parser.add_argument("--enable-cors-header", default=None)
    parser.add_argument("--cpu", action="store_true")
    parser.add_argument("--use-flash-attention", action="store_true")
    parser.add_argument("--extra-model-paths-config", action="append", default=[])
    parser.add_argument("--input-directory", default=None)
    parser.add_argument("--output-directory", default=None)
    plan = load_plan()
    quick_test = plan.get("quick_test", "ok")
    if quick_test != "unknown":
        parser.add_argument("--quick-test-for-ci", action="store_true")
    args = parser.parse_args()
    write_record()
    if getattr(args, "quick_test_for_ci", False):
        if quick_test == "traceback":
            sys.stderr.write("Traceback (most recent call last):\n  File \"main.py\", line 1, in <module>\n"
                             "RuntimeError: Found no NVIDIA driver on your system.\n")
            return 1
        print("Quick test passed" + (" on the processor" if args.cpu else ""), flush=True)
        return 0
    out = sys.stdout.buffer
    for line in plan.get("lines", []):
        out.write(line.encode("utf-8") + b"\n")
    if plan.get("invalid_utf8"):
        out.write(b"bad \xff\xfe bytes \xc3\x28 here\n")
    for number in range(1, int(plan.get("line_count", 0)) + 1):
        out.write(b"line %d\n" % number)
    out.flush()
    if "exit_code" in plan:
        return int(plan["exit_code"])
    if plan.get("never_listen"):
        while True:
            time.sleep(3600)
    time.sleep(plan.get("delay_ms", 0) / 1000.0)
    server = ThreadingHTTPServer((args.listen, args.port),
                                 make_handler(args.enable_cors_header, int(plan.get("free_status", 200))),
                                 bind_and_activate=False)
    if plan.get("reuse_port"):
        server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    server.server_bind()
    server.server_activate()
    server.daemon_threads = True
    print("To see the GUI go to: http://%s:%d" % (args.listen, args.port), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

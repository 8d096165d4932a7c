#!/usr/bin/env python3
"""Stand-in Python package index (PEP 503 simple pages), for tests.

Prints "listening on <host>:<port>" once ready.
Options: --host (default 127.0.0.1), --port (default 0), --root FOLDER of
wheels, --script FILE (JSON); the environment variable PYPI_STANDIN_SCRIPT
may hold the same JSON instead.

Every path below any prefix works as an index, so one server stands in for
several channels: GET <prefix>/<project>/ is the project's simple page (the
wheels in FOLDER whose normalised name matches), GET <prefix>/ the root page,
and GET /files/<wheel> a wheel.

Script keys:
  "fail": "503" | "429" | "reset" | "stall"   how a failing request is
                     answered ("429": Too Many Requests, a rate limit pip
                     names in its error)
  "fail_files": N    the first N wheel requests fail (-1: every one)
  "fail_pages": N    the first N project-page requests fail (-1: every one)
  "fail_projects": ["name", ...]   these projects' pages always fail
  "channels": {"<prefix>": "ok" | "404" | "stall"}   how a prefix's pages
                     answer (default "ok"); "/whl/cu130" covers
                     "/whl/cu130/torch/"
GET /__log answers the JSON list of request paths (not itself recorded).
"""
import argparse
import json
import os
import re
import socket
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = []
LOCK = threading.Lock()
ROOT = "."
SCRIPT = {}
COUNTS = {"files": 0, "pages": 0}


def normalise(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def should_fail(kind):
    limit = SCRIPT.get("fail_" + kind, 0)
    with LOCK:
        COUNTS[kind] += 1
        seen = COUNTS[kind]
    return limit == -1 or seen <= limit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def plain(self, status, body, content_type="text/html"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def fail(self):
        mode = SCRIPT.get("fail", "503")
        if mode == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
        elif mode == "stall":
            time.sleep(3600)
        elif mode == "429":
            self.plain(429, b"Too Many Requests", "text/plain")
        else:
            self.plain(503, b"Service Unavailable", "text/plain")

    def channel_mode(self, path):
        for prefix, mode in SCRIPT.get("channels", {}).items():
            if path == prefix or path.startswith(prefix.rstrip("/") + "/"):
                return mode
        return "ok"

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/__log":
            with LOCK:
                body = json.dumps(LOG).encode()
            self.plain(200, body, "application/json")
            return
        with LOCK:
            LOG.append(path)
        if path.startswith("/files/"):
            if should_fail("files"):
                self.fail()
                return
            name = os.path.basename(path)
            full = os.path.join(ROOT, name)
            if not os.path.isfile(full):
                self.plain(404, b"not found", "text/plain")
                return
            with open(full, "rb") as handle:
                self.plain(200, handle.read(), "application/octet-stream")
            return
        mode = self.channel_mode(path)
        if mode == "stall":
            time.sleep(3600)
            return
        if mode == "404":
            self.plain(404, b"not found", "text/plain")
            return
        parts = [p for p in path.split("/") if p]
        if not path.endswith("/") or not parts:
            self.plain(404, b"not found", "text/plain")
            return
        project = normalise(parts[-1])
        if project in [normalise(name) for name in SCRIPT.get("fail_projects", [])]:
            self.fail()
            return
        if should_fail("pages"):
            self.fail()
            return
        links = []
        for name in sorted(os.listdir(ROOT)):
            if name.endswith(".whl") and normalise(name.split("-")[0]) == project:
                links.append('<a href="/files/%s">%s</a><br/>' % (name, name))
        body = ("<!DOCTYPE html><html><body>%s</body></html>" % "".join(links)).encode()
        self.plain(200, body)


def main():
    global ROOT, SCRIPT
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", default=".")
    parser.add_argument("--script")
    args = parser.parse_args()
    ROOT = args.root
    if args.script:
        with open(args.script) as handle:
            SCRIPT = json.load(handle)
    elif os.environ.get("PYPI_STANDIN_SCRIPT"):
        SCRIPT = json.loads(os.environ["PYPI_STANDIN_SCRIPT"])
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    print("listening on %s:%d" % (args.host, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

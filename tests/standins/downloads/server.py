#!/usr/bin/env python3
"""Stand-in download server for installer downloads, for tests.

Prints "listening on <host>:<port>" once ready.
Options: --host (default 127.0.0.1), --port (default 0), --root FOLDER.

  GET /files/<name>       the file from FOLDER with its Content-Length
  GET /nolength/<name>    the same file, chunked (no declared length)
  GET /redirect/<name>    302 to /files/<name>
  GET /portal.html        a 4 KB HTML page, as a captive portal would answer
  GET /__log              JSON list of the request paths (not itself recorded)
Anything else is 404.
"""
import argparse
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = []
LOCK = threading.Lock()
ROOT = "."


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def plain(self, status, body, content_type="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def file_bytes(self, name):
        path = os.path.join(ROOT, os.path.basename(name))
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as handle:
            return handle.read()

    def do_GET(self):
        if self.path == "/__log":
            with LOCK:
                return self.plain(200, json.dumps(LOG).encode(), "application/json")
        with LOCK:
            LOG.append(self.path)
        kind, _, name = self.path.lstrip("/").partition("/")
        if self.path == "/portal.html":
            tail = b"</body></html>"
            page = (b"<html><body>" + b"Please sign in to the network. " * 140)[:4096 - len(tail)] + tail
            return self.plain(200, page, "text/html")
        if kind == "redirect":
            return self.plain(302, b"", extra=[("Location", "/files/" + name)])
        data = self.file_bytes(name) if kind in ("files", "nolength") else None
        if data is None:
            return self.plain(404, b"no such file")
        if kind == "files":
            return self.plain(200, data, "application/octet-stream")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for start in range(0, len(data), 65536):
            piece = data[start:start + 65536]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", default=".")
    args = parser.parse_args()
    ROOT = args.root
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    print("listening on %s:%d" % (args.host, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Stand-in for Anthropic's Messages API, for tests.

Runs on loopback and prints "listening on <host>:<port>" once ready.
Options: --host (default 127.0.0.1), --port (default 0: any free port).

Every answer is scripted: /s/<case>/v1/messages and any other route under
/s/<case>/ are answered as described in ../chat_script.py (the JSON file named
in CHAT_STANDIN_SCRIPT), so a test writes the SSE events, error events and
statuses (such as 529) it needs. GET /__requests lists what arrived.
"""
import argparse
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import chat_script  # noqa: E402


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = urlsplit(self.path).path
        if path == "/__requests":
            data = chat_script.requests_log()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if not chat_script.handle(self, path, body):
            data = b'{"type": "error", "error": {"type": "not_found_error", "message": "Not found"}}'
            self.send_response(404)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    do_GET = do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server((args.host, args.port), Handler)
    print(f"listening on {args.host}:{server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

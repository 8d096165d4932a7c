#!/usr/bin/env python3
"""Stand-in for the outside search services (Brave's web search API,
Tavily, DuckDuckGo's HTML page, Wikipedia's API) and the local search
engine's JSON search, scripted per test.

  server.py --script FILE [--port N] [--host ADDR]

FILE holds {"routes": {PATH: [ANSWER, ...]}}. For a request the first ANSWER
of its path whose "match" (if any) occurs in the query string or the body is
used:
  {"status": 200, "json": VALUE}          JSON answer
  {"status": 200, "body": TEXT, "type": T} any other body
  {"hang": true}                          accepts and never answers
An answer may add "headers": {NAME: VALUE} (say "Retry-After" on a 429).
A path with no answer gets 404 and a plain-text body.

Every request (method, path, query, headers with lower-case names, body) is
recorded; GET /__log answers the list. Prints "listening on PORT" once ready.
"""
import argparse
import http.server
import json
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    with open(args.script, encoding="utf-8") as f:
        routes = json.load(f).get("routes", {})
    log = []
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def handle_any(self):
            parts = urllib.parse.urlsplit(self.path)
            if parts.path == "/__log":
                self.answer(200, json.dumps(log).encode(), "application/json")
                return
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            entry = {
                "method": self.command,
                "path": parts.path,
                "query": parts.query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body,
            }
            with lock:
                log.append(entry)
            for answer in routes.get(parts.path, []):
                match = answer.get("match")
                if match is not None and match not in parts.query and match not in body:
                    continue
                if answer.get("hang"):
                    time.sleep(3600)
                    return
                if "json" in answer:
                    payload = json.dumps(answer["json"]).encode()
                    kind = "application/json"
                else:
                    payload = answer.get("body", "").encode()
                    kind = answer.get("type", "text/html; charset=utf-8")
                self.answer(answer.get("status", 200), payload, kind, answer.get("headers", {}))
                return
            self.answer(404, b"not found", "text/plain")

        def answer(self, status, payload, kind, headers=None):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            for name, value in (headers or {}).items():
                self.send_header(name, str(value))
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        do_GET = handle_any
        do_POST = handle_any

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    print("listening on %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    main()

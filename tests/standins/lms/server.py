#!/usr/bin/env python3
"""Stand-in for LM Studio's local HTTP server and its background service.

Prints "listening on <host>:<port>" once ready.
Options: --host (default 127.0.0.1), --port (default 0: any free port),
--mode api (default) or daemon.

api mode:
  GET /v1/models       answers the status in LMS_SERVER_MODELS_STATUS
                       (default 200) with {"data": [...]}: one {"id"} per
                       model id in LMS_SERVER_MODELS (a JSON list, default [])
  GET /api/v0/models   {"data": <listing>}; the listing starts as the JSON in
                       LMS_SERVER_LISTING (default []) and changes with
                       /__lms; LMS_SERVER_LISTING_RAW replaces the whole body
  POST /__lms          {"op": "load" | "unload", "model", "context"} from the
                       stand-in `lms`: load marks the model "loaded" (with
                       loaded_context_length), unload "not-loaded"; the model
                       "--all" unloads every model
daemon mode:
  GET /lms-status      the body in LMS_DAEMON_BODY (default
                       {"package": "lms", "version": "0.3.16"})

When STANDIN_OWNER_PID is set the server ends once that process is gone.
"""
import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LISTING = json.loads(os.environ.get("LMS_SERVER_LISTING", "[]"))
LOCK = threading.Lock()
MODE = "api"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        if not isinstance(body, (bytes, bytearray)):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if MODE == "daemon":
            if self.path == "/lms-status":
                return self.answer(200, os.environ.get("LMS_DAEMON_BODY",
                                                       '{"package": "lms", "version": "0.3.16"}'))
            return self.answer(404, "{}")
        if self.path == "/v1/models":
            status = int(os.environ.get("LMS_SERVER_MODELS_STATUS", "200"))
            ids = json.loads(os.environ.get("LMS_SERVER_MODELS", "[]"))
            return self.answer(status, json.dumps({"data": [{"id": i, "object": "model"} for i in ids]}))
        if self.path == "/api/v0/models":
            raw = os.environ.get("LMS_SERVER_LISTING_RAW")
            if raw is not None:
                return self.answer(200, raw)
            with LOCK:
                return self.answer(200, json.dumps({"data": LISTING}))
        self.answer(404, "{}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length) or b"{}")
        if self.path != "/__lms":
            return self.answer(404, "{}")
        with LOCK:
            model = body.get("model")
            for item in LISTING:
                if not isinstance(item, dict) or (model != "--all" and item.get("id") != model):
                    continue
                if body.get("op") == "load":
                    item["state"] = "loaded"
                    if body.get("context") is not None:
                        item["loaded_context_length"] = body["context"]
                else:
                    item["state"] = "not-loaded"
                    item.pop("loaded_context_length", None)
        self.answer(200, "{}")


def watch_owner(pid):
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            os._exit(0)
        except PermissionError:
            pass
        time.sleep(0.2)


def main():
    global MODE
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mode", default="api", choices=["api", "daemon"])
    args = parser.parse_args()
    MODE = args.mode
    owner = os.environ.get("STANDIN_OWNER_PID")
    if owner:
        threading.Thread(target=watch_owner, args=(int(owner),), daemon=True).start()
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    print("listening on %s:%d" % (args.host, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

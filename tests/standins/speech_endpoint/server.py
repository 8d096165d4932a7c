#!/usr/bin/env python3
"""Stand-in for an OpenAI-style speech endpoint (such as a local Kokoro
server), for tests. Standard library and espeak-ng only.

Runs on 127.0.0.1 (any free port) and prints "listening on 127.0.0.1:<port>"
once ready.
  POST /v1/audio/speech   the JSON body's "input" spoken by espeak-ng, as
                          "audio/wav"
  GET  /__requests        JSON list of the speech requests: {"path",
                          "headers" (lower-case names), "body" (parsed JSON)}
"""
import json
import os
import subprocess
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REQUESTS = []
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path != "/__requests":
            return self.answer(404, b"not here", "text/plain")
        with LOCK:
            body = json.dumps(REQUESTS).encode()
        self.answer(200, body, "application/json")

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))
        try:
            body = json.loads(raw)
        except ValueError:
            return self.answer(400, b"not JSON", "text/plain")
        with LOCK:
            REQUESTS.append({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
        if self.path != "/v1/audio/speech":
            return self.answer(404, b"not here", "text/plain")
        with tempfile.TemporaryDirectory() as folder:
            wav = os.path.join(folder, "speech.wav")
            subprocess.run(["espeak-ng", "-w", wav, str(body.get("input", ""))], check=True)
            with open(wav, "rb") as handle:
                audio = handle.read()
        self.answer(200, audio, "audio/wav")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

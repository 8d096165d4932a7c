#!/usr/bin/env python3
"""Stand-in for ComfyUI's image upload endpoint, for tests.

Runs on loopback and prints "listening on <host>:<port>" once ready.
Options: --host (default 127.0.0.1), --port (default 0: any free port).

  POST /upload/image            parses the multipart form, records its parts and
                                answers {"name": <file name>, "subfolder": "",
                                "type": "input"}
  POST /fail/upload/image       500 with a body padded by white space
  POST /redirect/<n>/upload/image
                                307 to /redirect/<n-1>/upload/image, and from
                                /redirect/0/... to /upload/image
  POST /offlist/upload/image    307 to http://127.0.0.2:<port>/upload/image
  GET  /__log                   JSON list of {"path", "parts": [{"name",
                                "filename", "content_type", "size", "text"}]}
                                for every request that reached the server
"""
import argparse
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = []
LOG_LOCK = threading.Lock()


def parse_parts(content_type, body):
    marker = "boundary="
    if marker not in content_type:
        return []
    boundary = content_type.split(marker, 1)[1].strip().strip('"').encode()
    parts = []
    for chunk in body.split(b"--" + boundary):
        if not chunk.startswith(b"\r\n"):
            continue
        head, _, data = chunk[2:].partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        fields = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        disposition = fields.get("content-disposition", "")
        params = {}
        for item in disposition.split(";")[1:]:
            key, _, value = item.strip().partition("=")
            params[key] = value.strip('"')
        parts.append({"name": params.get("name"), "filename": params.get("filename"),
                      "content_type": fields.get("content-type"), "size": len(data),
                      "text": data.decode("utf-8", "replace") if len(data) < 64 else None})
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="application/json", location=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if location:
            self.send_header("Location", location)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/__log":
            with LOG_LOCK:
                return self.answer(200, json.dumps(LOG))
        self.answer(404, "not found", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = parse_parts(self.headers.get("Content-Type", ""), body)
        with LOG_LOCK:
            LOG.append({"path": self.path, "parts": parts})
        port = self.server.server_address[1]
        if self.path == "/upload/image":
            image = next((p for p in parts if p["name"] == "image"), {})
            return self.answer(200, json.dumps({"name": image.get("filename"), "subfolder": "", "type": "input"}))
        if self.path == "/fail/upload/image":
            return self.answer(500, "  \n  the upload failed  \n\t", "text/plain")
        if self.path.startswith("/redirect/"):
            count = int(self.path.split("/")[2])
            target = "/upload/image" if count == 0 else "/redirect/%d/upload/image" % (count - 1)
            return self.answer(307, "", "text/plain", target)
        if self.path == "/offlist/upload/image":
            return self.answer(307, "", "text/plain", "http://127.0.0.2:%d/upload/image" % port)
        self.answer(404, "not found", "text/plain")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    print("listening on %s:%d" % (args.host, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

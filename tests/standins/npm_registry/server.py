#!/usr/bin/env python3
"""Stand-in npm registry on loopback, for tests.

Prints "listening on <host>:<port>" once ready.
Options: --host (default 127.0.0.1), --port (default 0), --root FOLDER of
tarballs named "<name>-<version>.tgz" (as `npm pack` names them), --script
FILE (JSON); the environment variable NPM_REGISTRY_STANDIN_SCRIPT may hold
the same JSON instead; --tls-cert FILE --tls-key FILE serve https.

Routes, as the public registry answers them:
  GET /<name>                          the package document: every version
                                       found in FOLDER with its dist.tarball
                                       and dist.integrity ("sha512-" + base64)
  GET /<name>/<version>                that version's own document (the
                                       entry of the one above)
  GET /<name>/-/<name>-<version>.tgz   the tarball's bytes
  GET /__log                           the JSON list of request paths so far
                                       (not itself recorded)

Script keys:
  "tarball": how a tarball request is answered:
      "ok" (default)        the file, with its Content-Length
      "404"                 a 404 with a short JSON body
      "oversize_announced"  a Content-Length of 67108865 (64 MiB + 1), then
                            that many bytes for as long as the client reads
      "oversize_streamed"   chunked, no length, 67108865 bytes in all
      "reset"               the connection closed without an answer
  "delay_ms": N   wait N milliseconds before answering a tarball request
  "document": TEXT   the body of every version document, as given (for
                     broken or hostile answers); "document_status": N its
                     status (default 200)
"""
import argparse
import base64
import hashlib
import json
import os
import re
import socket
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

OVERSIZE = 64 * 1024 * 1024 + 1
PIECE = 64 * 1024
LOG = []
LOCK = threading.Lock()
ROOT = "."
SCRIPT = {}
TLS = False


def integrity(data):
    return "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode()


def tarballs(name):
    """(version, file name) of every tarball of `name` in ROOT."""
    found = []
    pattern = re.compile(re.escape(name) + r"-(\d+\.\d+\.\d+[^/]*)\.tgz$")
    for entry in sorted(os.listdir(ROOT)):
        match = pattern.match(entry)
        if match:
            found.append((match.group(1), entry))
    return found


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def not_found(self):
        self.answer(404, b'{"error":"Not found"}', "application/json")

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/__log":
            with LOCK:
                body = json.dumps(LOG).encode()
            self.answer(200, body, "application/json")
            return
        with LOCK:
            LOG.append(path)
        parts = [p for p in path.split("/") if p]
        if len(parts) == 3 and parts[1] == "-":
            self.tarball(parts[0], parts[2])
        elif len(parts) == 2:
            self.version_document(parts[0], parts[1])
        elif len(parts) == 1:
            self.document(parts[0])
        else:
            self.not_found()

    def versions(self, name):
        scheme = "https" if TLS else "http"
        host = "%s://%s:%d" % ((scheme,) + self.server.server_address[:2])
        versions = {}
        for version, file_name in tarballs(name):
            with open(os.path.join(ROOT, file_name), "rb") as handle:
                data = handle.read()
            versions[version] = {
                "name": name,
                "version": version,
                "dist": {
                    "tarball": "%s/%s/-/%s" % (host, name, file_name),
                    "integrity": integrity(data),
                    "shasum": hashlib.sha1(data).hexdigest(),
                },
            }
        return versions

    def document(self, name):
        versions = self.versions(name)
        if not versions:
            self.not_found()
            return
        latest = list(versions)[-1]
        body = json.dumps({"name": name, "dist-tags": {"latest": latest}, "versions": versions}).encode()
        self.answer(200, body, "application/json")

    def version_document(self, name, version):
        if "document" in SCRIPT:
            self.answer(SCRIPT.get("document_status", 200), SCRIPT["document"].encode(), "application/json")
            return
        entry = self.versions(name).get(version)
        if entry is None:
            self.not_found()
            return
        self.answer(200, json.dumps(entry).encode(), "application/json")

    def tarball(self, name, file_name):
        delay = SCRIPT.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000)
        mode = SCRIPT.get("tarball", "ok")
        try:
            if mode == "404":
                self.not_found()
            elif mode == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.close_connection = True
                self.connection.close()
            elif mode == "oversize_announced":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(OVERSIZE))
                self.end_headers()
                self.stream(lambda piece: self.wfile.write(piece))
            elif mode == "oversize_streamed":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.stream(lambda piece: self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece)))
                self.wfile.write(b"0\r\n\r\n")
            else:
                full = os.path.join(ROOT, os.path.basename(file_name))
                if not file_name.startswith(name + "-") or not os.path.isfile(full):
                    self.not_found()
                    return
                with open(full, "rb") as handle:
                    self.answer(200, handle.read(), "application/octet-stream")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def stream(self, write):
        sent = 0
        piece = b"\0" * PIECE
        while sent < OVERSIZE:
            part = piece[: min(PIECE, OVERSIZE - sent)]
            write(part)
            sent += len(part)


def main():
    global ROOT, SCRIPT, TLS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", default=".")
    parser.add_argument("--script")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    ROOT = args.root
    if args.script:
        with open(args.script) as handle:
            SCRIPT = json.load(handle)
    elif os.environ.get("NPM_REGISTRY_STANDIN_SCRIPT"):
        SCRIPT = json.loads(os.environ["NPM_REGISTRY_STANDIN_SCRIPT"])
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        TLS = True
    print("listening on %s:%d" % (args.host, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

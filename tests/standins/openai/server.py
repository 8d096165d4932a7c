#!/usr/bin/env python3
"""Stand-in for an OpenAI-style model server, for tests.

Runs on loopback and prints "listening on <host>:<port>" once ready.
Options: --host (default 127.0.0.1), --port (default 0: any free port), or the
environment variables OPENAI_STANDIN_HOST and OPENAI_STANDIN_PORT.

Behaviour is chosen by path and query, so one server serves a whole test:
  /echo                      200, JSON {method, path, headers: [[name, value]...], body}
  /status/<code>?body=TEXT   that status with TEXT as body (empty by default);
                             &type=... sets the Content-Type, &location=...
                             a Location header (its bytes as sent, Latin-1),
                             &gzip=1 sends the body gzip-packed with
                             "Content-Encoding: gzip"
  /redirect/<n>?to=URL&code=302
                             redirects n times (to /redirect/<n-1>), then to URL
                             (default /echo); code picks the redirect status
  /never                     reads the request and never answers
  /stream?piece=A&piece=B&gap_ms=0&first_ms=0&head_ms=0&then=end|stall&status=200
                             answers the head after head_ms, then each piece
                             (percent-decoded, sent as one chunk) first_ms and
                             then gap_ms apart; "stall" keeps the connection
                             open after the last piece instead of ending
  /v1/chat/completions       the same as /stream, SSE style, configured by the
                             JSON body's "standin" object (same keys as the query)
  /bytes?size=N&type=...&chunked=1&pattern=1
                             N bytes of 'a' (pattern=1: byte i is i % 251);
                             chunked=1 sends them without a declared length
  /sized?total=N&head=length|none
                             a download of N bytes ("*": unknown) as size
                             probes see it: HEAD answers Content-Length N
                             (head=length) or 0 (head=none); a GET with a
                             Range header answers 206 with one byte and
                             "Content-Range: bytes 0-0/N"
  /__log                     JSON list of what happened: {"event": "request" or
                             "closed", "method", "path"}; not itself logged
                             (model requests also record "headers" and "body")
  /s/<case>/...              scripted chat answers (see ../chat_script.py);
                             /__requests lists those requests with headers and bodies

Model-server mode (--models a,b), as an engine, Ollama or LM Studio answers:
  GET  /v1/models            {"object": "list", "data": [{"id": ...}]}, no key needed
  POST /v1/chat/completions  a chat answer naming the model it was sent;
                             "stream": true gives SSE events ("\n" lines), with
                             "usage" in the last one when stream_options
                             include_usage is true; a body with a "standin"
                             object is the scripted stream above instead
                             ("then": "cut" drops the connection mid-body)
  POST /v1/completions       a text completion, streamed the same way
  POST /v1/embeddings        one vector per input; "encoding_format": "base64"
                             gives little-endian float32 bytes in Base64
  --key KEY                  the model routes answer 401 without "Bearer KEY"
  --hang                     every /v1/ request is read and never answered
"""
import argparse
import base64
import gzip
import json
import struct
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import chat_script  # noqa: E402

LOG = []
LOG_LOCK = threading.Lock()


OPTIONS = argparse.Namespace(models=None, key=None, hang=False)


def record(event, method, path, extra=None):
    entry = {"event": event, "method": method, "path": path}
    entry.update(extra or {})
    with LOG_LOCK:
        LOG.append(entry)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, body=b"", content_type="text/plain; charset=utf-8", extra=None):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in (extra or []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def wait_for_close(self):
        """Blocks until the client drops the connection, then records it."""
        try:
            self.connection.settimeout(None)
            while self.connection.recv(4096):
                pass
        except OSError:
            pass
        record("closed", self.command, self.path)
        self.close_connection = True

    def handle_any(self):
        url = urlsplit(self.path)
        # Latin-1 keeps every percent-encoded byte as it was sent.
        query = parse_qs(url.query, keep_blank_values=True, encoding="latin-1")
        body = self.read_body()
        if url.path == "/__log":
            with LOG_LOCK:
                data = json.dumps(LOG).encode()
            return self.answer(200, data, "application/json")
        # ---- scripted chat answers (chat client tests) ----
        if url.path == "/__requests":
            return self.answer(200, chat_script.requests_log(), "application/json")
        if chat_script.handle(self, url.path, body):
            return None
        # ---- end of scripted chat answers ----
        if OPTIONS.models is not None and url.path.startswith("/v1/"):
            record("request", self.command, self.path, {
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace")})
            return self.model_server(url.path, body)
        record("request", self.command, self.path)
        if url.path == "/echo":
            data = json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            }).encode()
            return self.answer(200, data, "application/json")
        if url.path.startswith("/status/"):
            code = int(url.path.split("/")[2])
            text = query.get("body", [""])[0].encode("latin-1")
            extra = []
            if "location" in query:
                extra.append(("Location", query["location"][0]))
            if query.get("gzip", ["0"])[0] == "1":
                text = gzip.compress(text)
                extra.append(("Content-Encoding", "gzip"))
            return self.answer(code, text, query.get("type", ["text/plain; charset=utf-8"])[0], extra)
        if url.path.startswith("/redirect/"):
            left = int(url.path.split("/")[2])
            target = f"/redirect/{left - 1}" if left > 1 else query.get("to", ["/echo"])[0]
            if left > 1 and "to" in query:
                target += "?to=" + query["to"][0]
            code = int(query.get("code", ["302"])[0])
            return self.answer(code, b"", None, [("Location", target)])
        if url.path == "/never":
            return self.wait_for_close()
        if url.path == "/bytes":
            size = int(query.get("size", ["0"])[0])
            content_type = query.get("type", ["application/octet-stream"])[0]
            data = b"a" * size
            if query.get("pattern", ["0"])[0] == "1":
                data = (bytes(range(251)) * (size // 251 + 1))[:size]
            if query.get("chunked", ["0"])[0] == "1":
                return self.send_chunked(data, content_type)
            return self.answer(200, data, content_type)
        if url.path == "/sized":
            total = query.get("total", ["0"])[0]
            if self.command == "HEAD":
                if query.get("head", ["length"])[0] == "length":
                    self.send_response(200)
                    self.send_header("Content-Length", total)
                    self.end_headers()
                    return None
                return self.answer(200, b"", "application/octet-stream")
            if self.headers.get("Range"):
                return self.answer(206, b"a", "application/octet-stream",
                                   [("Content-Range", f"bytes 0-0/{total}")])
            return self.answer(200, b"a", "application/octet-stream")
        if url.path == "/stream":
            return self.stream({k: v if k == "piece" else v[0] for k, v in query.items()})
        if url.path == "/v1/chat/completions":
            script = {}
            try:
                script = json.loads(body or b"{}").get("standin", {})
            except ValueError:
                pass
            return self.stream(script)
        return self.answer(404, b"not found")

    def send_chunked(self, data, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for start in range(0, len(data), 1 << 16):
                piece = data[start:start + (1 << 16)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            record("closed", self.command, self.path)
            self.close_connection = True

    def model_server(self, path, body):
        if OPTIONS.hang:
            return self.wait_for_close()
        if path == "/v1/models" and self.command == "GET":
            data = [{"id": m, "object": "model", "created": 0, "owned_by": "standin"} for m in OPTIONS.models]
            return self.json(200, {"object": "list", "data": data})
        if OPTIONS.key is not None and self.headers.get("Authorization") != "Bearer " + OPTIONS.key:
            return self.json(401, {"error": {"message": "Invalid API Key", "type": "authentication_error"}})
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            return self.json(400, {"error": {"message": "not JSON"}})
        if isinstance(request.get("standin"), dict):
            return self.stream(request["standin"])
        model = request.get("model")
        usage = {"prompt_tokens": 7, "completion_tokens": 2, "total_tokens": 9}
        if path == "/v1/embeddings":
            inputs = request.get("input")
            inputs = inputs if isinstance(inputs, list) else [inputs]
            data = []
            for index, _ in enumerate(inputs):
                vector = [0.25, -0.5, float(index)]
                if request.get("encoding_format") == "base64":
                    vector = base64.b64encode(struct.pack("<%df" % len(vector), *vector)).decode()
                data.append({"object": "embedding", "index": index, "embedding": vector})
            return self.json(200, {"object": "list", "data": data, "model": model,
                                   "usage": {"prompt_tokens": 3, "total_tokens": 3}})
        chat = path == "/v1/chat/completions"
        if path not in ("/v1/chat/completions", "/v1/completions"):
            return self.json(404, {"error": {"message": "no such route"}})
        if request.get("stream") is True:
            events = []
            for index, word in enumerate(["Hello", " world"]):
                if chat:
                    choice = {"index": 0, "delta": {"content": word}, "finish_reason": None}
                else:
                    choice = {"index": 0, "text": word, "finish_reason": None}
                events.append({"id": "cmpl-1", "object": "chat.completion.chunk" if chat else "text_completion",
                               "created": 1, "model": model, "choices": [choice]})
            last = {"id": "cmpl-1", "object": "chat.completion.chunk" if chat else "text_completion",
                    "created": 1, "model": model,
                    "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"} if chat else
                                {"index": 0, "text": "", "finish_reason": "stop"}]}
            if (request.get("stream_options") or {}).get("include_usage"):
                last["usage"] = usage
            events.append(last)
            pieces = ["data: %s\n\n" % json.dumps(event) for event in events] + ["data: [DONE]\n\n"]
            return self.stream({"piece": pieces})
        if chat:
            choice = {"index": 0, "message": {"role": "assistant", "content": "Hello world"}, "finish_reason": "stop"}
            kind = "chat.completion"
        else:
            choice = {"index": 0, "text": "Hello world", "finish_reason": "stop"}
            kind = "text_completion"
        return self.json(200, {"id": "cmpl-1", "object": kind, "created": 1, "model": model,
                               "choices": [choice], "usage": usage})

    def json(self, status, value):
        return self.answer(status, json.dumps(value).encode(), "application/json")

    def stream(self, script):
        pieces = script.get("piece", [])
        if isinstance(pieces, str):
            pieces = [pieces]
        status = int(script.get("status", 200))
        time.sleep(int(script.get("head_ms", 0)) / 1000)
        self.send_response(status)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        try:
            for index, piece in enumerate(pieces):
                wait = int(script.get("first_ms" if index == 0 else "gap_ms", 0))
                time.sleep(wait / 1000)
                data = piece.encode("latin-1") if isinstance(piece, str) and all(ord(c) < 256 for c in piece) else piece.encode("utf-8")
                if not data:  # a zero-size chunk would end the body
                    continue
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
            if script.get("then", "end") == "stall":
                return self.wait_for_close()
            if script.get("then") == "cut":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            record("closed", self.command, self.path)
            self.close_connection = True

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Tests open a couple of hundred connections at once; the default backlog
    # of 5 lets the kernel drop some of them while the accept loop catches up.
    request_queue_size = 256


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default=os.environ.get("OPENAI_STANDIN_HOST", "127.0.0.1"))
    parser.add_argument("--port", type=int, default=int(os.environ.get("OPENAI_STANDIN_PORT", "0")))
    parser.add_argument("--models", default=None, help="comma-separated model ids: model-server mode")
    parser.add_argument("--key", default=None)
    parser.add_argument("--hang", action="store_true")
    args = parser.parse_args()
    OPTIONS.models = [m for m in args.models.split(",") if m] if args.models is not None else None
    OPTIONS.key = args.key
    OPTIONS.hang = args.hang
    server = Server((args.host, args.port), Handler)
    print(f"listening on {args.host}:{server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

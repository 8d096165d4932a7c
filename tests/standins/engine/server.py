#!/usr/bin/env python3
"""Stand-in for the engine program (kh-llama-server) in the supervision tests.

Takes the engine's argument list, requires "Authorization: Bearer <key>" with
the key from LLAMA_API_KEY on every request, and follows a script kept beside
the model file ("<model>.script.json"). Every launch and request is appended
as one JSON line to "<model>.record.jsonl" (the key itself is never written,
only its SHA-256).

Script: {"launches": [behaviour, ...], "default": behaviour}; launch N (from 0,
counted in the record file) follows launches[N], else the default. A
behaviour may hold:
  lines            texts printed to standard error at start
  healthy_after_ms /health answers 503 ("loading") until then (default 0)
  health_delay_ms  every /health answer waits this long first
  exit             exit with this code after printing the lines
  sigill           raise SIGILL after printing the lines
  bind_error       print a bind error for the port and exit 1
  mmproj_fail      when given --mmproj: print an image-part error, exit 1
  chat             "readable" | "garbled" | "garbled_gpu" (garbled unless
                   -ngl is 0) | "garbled_gpu_fa" (garbled unless -ngl is 0
                   or -fa is off) | "status500" | "not_json"
  slots            the /slots answer (any JSON)
  slot_status      status of the save/restore answer (default 200)
  slot_body        body of the save/restore answer (default {"ok": true})
  refuse_fields    body fields a chat request must not carry: a request that
                   holds one is answered 400 with an error body in the form
                   llama.cpp's server uses ({"error": {"code", "message",
                   "type"}}), the way a server build that does not know a
                   field refuses it

A chat request with "stream": true is answered as server-sent events: the
text in word pieces, a last piece with finish_reason "stop", a usage piece
when stream_options.include_usage is true, and "data: [DONE]". Chat requests
record the status they were answered with.
"""

import hashlib
import http.server
import json
import os
import resource
import signal
import sys
import threading
import time

READABLE = "The boats came home with their catch and the harbour settled for the night."
GARBLED = "?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??"


def option(argv, name):
    for i, arg in enumerate(argv[:-1]):
        if arg == name:
            return argv[i + 1]
    return None


def refused_field(body, names):
    """The first of `names` the JSON body carries, or None."""
    if not names:
        return None
    try:
        parsed = json.loads(body)
    except ValueError:
        return None
    if not isinstance(parsed, dict):
        return None
    return next((name for name in names if name in parsed), None)


def main():
    argv = sys.argv[1:]
    model = option(argv, "-m")
    port = int(option(argv, "--port") or "8080")
    base = model or "standin-model"
    record_path = base + ".record.jsonl"
    script = {}
    try:
        with open(base + ".script.json", encoding="utf-8") as handle:
            script = json.load(handle)
    except OSError:
        pass

    lock = threading.Lock()

    def record(entry):
        with lock, open(record_path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps(entry) + "\n")

    launches = 0
    try:
        with open(record_path, encoding="utf-8") as handle:
            launches = sum(1 for line in handle if '"event": "launch"' in line)
    except OSError:
        pass
    per_launch = script.get("launches", [])
    behaviour = per_launch[launches] if launches < len(per_launch) else script.get("default", {})

    key = os.environ.get("LLAMA_API_KEY", "")
    record({"event": "launch", "argv": argv, "pid": os.getpid(), "key_present": bool(key),
            "key_sha256": hashlib.sha256(key.encode()).hexdigest() if key else ""})

    for line in behaviour.get("lines", []):
        sys.stderr.write(line + "\n")
    sys.stderr.flush()
    if behaviour.get("mmproj_fail") and option(argv, "--mmproj"):
        sys.stderr.write("clip_model_load: mmproj file failed to load: unsupported projector\n")
        sys.stderr.flush()
        sys.exit(1)
    if behaviour.get("bind_error"):
        sys.stderr.write("couldn't bind HTTP server socket, hostname: 127.0.0.1, port: %d: "
                         "address already in use\n" % port)
        sys.stderr.flush()
        sys.exit(1)
    if behaviour.get("sigill"):
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(signal.SIGILL, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGILL)
        time.sleep(5)
    if "exit" in behaviour:
        sys.exit(int(behaviour["exit"]))

    ready_at = time.monotonic() + behaviour.get("healthy_after_ms", 0) / 1000.0
    ngl = option(argv, "-ngl")
    fa = option(argv, "-fa")

    def chat_text():
        mode = behaviour.get("chat", "readable")
        on_cpu = ngl == "0"
        if mode == "garbled":
            return GARBLED
        if mode == "garbled_gpu":
            return READABLE if on_cpu else GARBLED
        if mode == "garbled_gpu_fa":
            return READABLE if on_cpu or fa == "off" else GARBLED
        return READABLE

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body):
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def stream_chat(self, request):
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()

            def event(payload):
                data = ("data: " + (payload if isinstance(payload, str) else json.dumps(payload))
                        + "\n\n").encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()

            def piece(delta, finish=None):
                return {"id": "chatcmpl-standin", "object": "chat.completion.chunk",
                        "model": request.get("model", ""),
                        "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}

            words = chat_text().split(" ")
            event(piece({"role": "assistant", "content": ""}))
            for i, word in enumerate(words):
                event(piece({"content": word if i == 0 else " " + word}))
            event(piece({}, "stop"))
            options = request.get("stream_options")
            if isinstance(options, dict) and options.get("include_usage") is True:
                event({"id": "chatcmpl-standin", "object": "chat.completion.chunk", "choices": [],
                       "usage": {"prompt_tokens": 12, "completion_tokens": len(words),
                                 "total_tokens": 12 + len(words)}})
            event("[DONE]")
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

        def handle_any(self, method):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            auth_ok = self.headers.get("Authorization") == "Bearer " + key
            entry = {"event": "request", "method": method, "path": self.path,
                     "auth_ok": auth_ok, "body": body}
            is_chat = auth_ok and self.path == "/v1/chat/completions" and method == "POST"
            refused = refused_field(body, behaviour.get("refuse_fields")) if is_chat else None
            if is_chat:
                mode = behaviour.get("chat", "readable")
                entry["status"] = 400 if refused else 500 if mode == "status500" else 200
            record(entry)
            if not auth_ok:
                return self.answer(401, {"error": "invalid api key"})
            if refused:
                return self.answer(400, {"error": {
                    "code": 400,
                    "message": "Unsupported param: " + refused,
                    "type": "invalid_request_error"}})
            if self.path == "/health":
                time.sleep(behaviour.get("health_delay_ms", 0) / 1000.0)
                if time.monotonic() < ready_at:
                    return self.answer(503, {"error": "loading"})
                return self.answer(200, {"status": "ok"})
            if self.path == "/v1/chat/completions" and method == "POST":
                mode = behaviour.get("chat", "readable")
                if mode == "status500":
                    return self.answer(500, {"error": "boom"})
                if mode == "not_json":
                    return self.answer(200, b"not json at all")
                try:
                    request = json.loads(body)
                except ValueError:
                    request = {}
                if isinstance(request, dict) and request.get("stream") is True:
                    return self.stream_chat(request)
                return self.answer(200, {"choices": [{"message": {"role": "assistant",
                                                                  "content": chat_text()}}]})
            if self.path == "/v1/embeddings" and method == "POST":
                return self.answer(200, {"data": [{"embedding": [0.1, 0.2]}]})
            if self.path == "/slots" and method == "GET":
                return self.answer(200, behaviour.get("slots", []))
            if self.path.startswith("/slots/") and method == "POST":
                return self.answer(behaviour.get("slot_status", 200),
                                   behaviour.get("slot_body", {"ok": True}))
            return self.answer(404, {"error": "not found"})

        def do_GET(self):
            self.handle_any("GET")

        def do_POST(self):
            self.handle_any("POST")

    class Server(http.server.ThreadingHTTPServer):
        allow_reuse_address = True
        daemon_threads = True

    server = Server(("127.0.0.1", port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()

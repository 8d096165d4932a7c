#!/usr/bin/env python3
"""Stand-in for an Ollama server (and the Ollama library's search page), for tests.

Runs on loopback and prints "listening on <host>:<port>" once ready.
Options: --host (default 127.0.0.1), --port (default 0: any free port), or the
environment variables OLLAMA_STANDIN_HOST and OLLAMA_STANDIN_PORT.

Scripted by the JSON file named in OLLAMA_STANDIN_SCRIPT, read again on every
request (a missing file or key means the defaults):
  "pull":   {"status": 200, "pieces": ["text", ...], "gap_ms": 0,
             "stall": false, "body": "text", "type": "..."}
            /api/pull answers the status; with 2xx it sends each piece as one
            chunk, gap_ms apart; "stall" keeps the stream open afterwards
            until the client goes away (at most 60 s); other statuses send
            "body". "pull_by_model": {"<name>": {...}} overrides per model.
  "search": {"status": 200, "body": "text", "type": "application/json"}
            what /search answers
  "tags":   the JSON value /api/tags answers (default {"models": []})
  "ps":     the JSON value /api/ps answers (default {"models": []})
  "generate": {"status": 200} what /api/generate answers (its body is in the log)
  "chat":   {"status": 200, "lines": [<value or text>, ...], "hold_after": n}
            what /api/chat answers: each line as one NDJSON chunk (values are
            written as JSON). With "hold_after" the first n lines go out and
            the rest wait until POST /__release, which releases every answer
            held so far (later ones hold again); a client that leaves while
            held is logged as {"event": "closed", "path": "/api/chat"}.
            Other statuses answer {"error": "failed"}. With "replies":
            [{"lines": ..., "hold_after": ..., "status": ...}, ...] the n-th
            request gets the n-th reply instead (the last one repeats).
  "embed":  {"models": ["nomic-embed-text"], "status": 200, "body": "text"}
            /api/embed knows these models (others answer 404 "model ... not
            found"); with "body" or a status other than 200 it answers the
            status and "body" instead. Each
            input text gets the vector [characters, sum of code points, position].

Model manager (without a scripted "ps", /api/ps lists the models that
/api/generate loaded; keep_alive 0 unloads):
  "show":   {"<model>": {"status": 200, "body": {...}}} what /api/show answers
            for that model (default 404 {"error": "model '<model>' not found"})
  "load_delay_ms", "unload_delay_ms": how long /api/generate takes to answer
  "stay_loaded": ["<model>", ...] models an unload answers but keeps loaded
  "context_length": {"<model>": n} the context_length /api/ps reports
  "size_vram": {"<model>": n} the size and size_vram /api/ps reports (default 1000)
  "delete": {"status": 200} what DELETE /api/delete answers (a 200 also
            unloads the model)

When STANDIN_OWNER_PID is set the server ends once that process is gone.

Paths under /s/<case>/ (e.g. /s/<case>/api/chat) are scripted chat answers,
see ../chat_script.py; GET /__requests lists them with headers and bodies.

Every request is recorded; GET /__log answers the JSON list of
{"method", "path", "query" (raw, as sent), "body", "headers" (lower-case
names), "peer_port" (the client's port: one per connection)} (not itself
recorded).
"""
import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import chat_script  # noqa: E402

LOG = []
LOG_LOCK = threading.Lock()
LOADED = {}
LOADED_LOCK = threading.Lock()
# How many /api/chat requests came so far (for scripted "replies").
CHAT_COUNT = [0]
# Each POST /__release adds one; a held chat answer waits for a later count.
RELEASES = [0]
RELEASE_CHANGED = threading.Condition()


def script():
    return chat_script.load_script("OLLAMA_STANDIN_SCRIPT")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, body=b"", content_type="application/json"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer_json(self, value, status=200):
        self.answer(status, json.dumps(value))

    def chunk(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        if not data:
            return
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def record(self, method, body):
        parts = urlsplit(self.path)
        with LOG_LOCK:
            LOG.append({"method": method, "path": parts.path, "query": parts.query,
                        "body": body.decode("utf-8", "replace"),
                        "headers": {k.lower(): v for k, v in self.headers.items()},
                        "peer_port": self.client_address[1]})

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_DELETE(self):
        self.route("DELETE")

    def route(self, method):
        body = self.read_body()
        path = urlsplit(self.path).path
        if path == "/__log":
            with LOG_LOCK:
                return self.answer_json(LOG)
        if path == "/__release" and method == "POST":
            with RELEASE_CHANGED:
                RELEASES[0] += 1
                RELEASE_CHANGED.notify_all()
            return self.answer_json({"released": True})
        # ---- scripted chat answers (chat client tests) ----
        if path == "/__requests":
            return self.answer(200, chat_script.requests_log())
        if chat_script.handle(self, path, body):
            return None
        # ---- end of scripted chat answers ----
        self.record(method, body)
        handler = ROUTES.get(path)
        if handler is None:
            return self.answer(404, "404 page not found", "text/plain")
        handler(self, body)

    # ---- Routes ----------------------------------------------------------

    def tags(self, _body):
        self.answer_json(script().get("tags", {"models": []}))

    def ps(self, _body):
        plan = script()
        if "ps" in plan:
            return self.answer_json(plan["ps"])
        lengths = plan.get("context_length", {})
        sizes = plan.get("size_vram", {})
        with LOADED_LOCK:
            names = list(LOADED)
        self.answer_json({"models": [{"name": n, "model": n, "size": sizes.get(n, 1000), "size_vram": sizes.get(n, 1000),
                                      "context_length": lengths.get(n, 4096)} for n in names]})

    def search(self, _body):
        plan = script().get("search", {})
        self.answer(plan.get("status", 200), plan.get("body", '{"models": []}'),
                    plan.get("type", "application/json"))

    def generate(self, body):
        whole = script()
        plan = whole.get("generate", {})
        status = plan.get("status", 200)
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            request = {}
        model = request.get("model", "")
        unload = request.get("keep_alive") in (0, "0", "0s")
        delay = whole.get("unload_delay_ms" if unload else "load_delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        if 200 <= status <= 299 and model:
            with LOADED_LOCK:
                if unload and model not in whole.get("stay_loaded", []):
                    LOADED.pop(model, None)
                elif not unload:
                    LOADED[model] = True
        try:
            self.answer_json({"done": True} if 200 <= status <= 299 else {"error": plan.get("error", "failed")}, status)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def chat(self, _body):
        plan = script().get("chat", {})
        with LOG_LOCK:
            index = CHAT_COUNT[0]
            CHAT_COUNT[0] += 1
        replies = plan.get("replies")
        if replies:
            plan = replies[min(index, len(replies) - 1)]
        status = plan.get("status", 200)
        if not 200 <= status <= 299:
            return self.answer_json({"error": plan.get("error", "failed")}, status)
        lines = [line if isinstance(line, str) else json.dumps(line) for line in plan.get("lines", [])]
        hold_after = plan.get("hold_after")
        with RELEASE_CHANGED:
            generation = RELEASES[0]
        self.send_response(status)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        try:
            for index, line in enumerate(lines):
                if hold_after is not None and index == hold_after and not self.wait_for_release(generation):
                    with LOG_LOCK:
                        LOG.append({"event": "closed", "path": "/api/chat"})
                    return
                self.chunk(line + "\n")
            if hold_after is not None and hold_after >= len(lines) and not self.wait_for_release(generation):
                with LOG_LOCK:
                    LOG.append({"event": "closed", "path": "/api/chat"})
                return
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            with LOG_LOCK:
                LOG.append({"event": "closed", "path": "/api/chat"})
        self.close_connection = True

    def wait_for_release(self, generation, limit_s=60):
        """True once a release came after `generation`; False when the client left first."""
        self.connection.settimeout(0.05)
        end = time.monotonic() + limit_s
        try:
            while time.monotonic() < end:
                with RELEASE_CHANGED:
                    if RELEASES[0] > generation:
                        return True
                try:
                    if self.connection.recv(1) == b"":
                        break
                except TimeoutError:
                    continue
                except OSError:
                    break
        finally:
            self.connection.settimeout(None)
        self.close_connection = True
        return False

    def show(self, body):
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            request = {}
        model = request.get("name") or request.get("model") or ""
        plan = script().get("show", {}).get(model)
        if plan is None:
            return self.answer_json({"error": f"model '{model}' not found"}, 404)
        self.answer_json(plan.get("body", {}), plan.get("status", 200))

    def delete(self, body):
        plan = script().get("delete", {})
        status = plan.get("status", 200)
        try:
            model = json.loads(body or b"{}").get("name", "")
        except ValueError:
            model = ""
        if status == 200:
            with LOADED_LOCK:
                LOADED.pop(model, None)
        self.answer(status, plan.get("body", ""), "application/json" if status != 200 else None)

    # ---- embeddings ----
    def embed(self, body):
        plan = script().get("embed", {})
        status = plan.get("status", 200)
        if status != 200 or "body" in plan:
            return self.answer(status, plan.get("body", ""))
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            return self.answer_json({"error": "invalid JSON"}, 400)
        model = request.get("model", "")
        if model not in plan.get("models", ["nomic-embed-text"]):
            return self.answer_json({"error": 'model "%s" not found, try pulling it first' % model}, 404)
        texts = request.get("input", [])
        if isinstance(texts, str):
            texts = [texts]
        vectors = [[float(len(t)), float(sum(ord(c) for c in t)), float(i)] for i, t in enumerate(texts)]
        self.answer_json({"model": model, "embeddings": vectors})
    # ---- end of embeddings ----

    def pull(self, body):
        try:
            model = json.loads(body or b"{}").get("name", "")
        except ValueError:
            model = ""
        plan = script()
        plan = plan.get("pull_by_model", {}).get(model, plan.get("pull", {}))
        status = plan.get("status", 200)
        if not 200 <= status <= 299:
            return self.answer(status, plan.get("body", ""), plan.get("type", "text/plain"))
        self.send_response(status)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        try:
            for piece in plan.get("pieces", []):
                self.chunk(piece)
                time.sleep(plan.get("gap_ms", 0) / 1000.0)
            if plan.get("stall"):
                self.wait_for_close(60)
                return
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def wait_for_close(self, limit_s):
        self.connection.settimeout(0.05)
        end = time.monotonic() + limit_s
        while time.monotonic() < end:
            try:
                if self.connection.recv(1) == b"":
                    break
            except TimeoutError:
                continue
            except OSError:
                break
        self.close_connection = True


ROUTES = {
    "/api/tags": Handler.tags,
    "/api/ps": Handler.ps,
    "/api/pull": Handler.pull,
    "/api/generate": Handler.generate,
    "/api/chat": Handler.chat,
    "/api/show": Handler.show,
    "/api/delete": Handler.delete,
    "/api/embed": Handler.embed,
    "/search": Handler.search,
}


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
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default=os.environ.get("OLLAMA_STANDIN_HOST", "127.0.0.1"))
    parser.add_argument("--port", type=int, default=int(os.environ.get("OLLAMA_STANDIN_PORT", "0")))
    args = parser.parse_args()
    owner = os.environ.get("STANDIN_OWNER_PID")
    if owner:
        threading.Thread(target=watch_owner, args=(int(owner),), daemon=True).start()
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    print("listening on %s:%d" % (args.host, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

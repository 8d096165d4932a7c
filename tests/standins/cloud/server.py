#!/usr/bin/env python3
"""Stand-in for the maker's cloud service: jobs, uploads, prices, the account's
quota and content policy, trained characters, speech and the inference API.

Every request needs "authorization: Bearer <token>" (any non-empty token, or
exactly --token / CLOUD_TOKEN when given); otherwise 401 {"error": "not signed in"}.
The maker site's public paths ("/api/v1/app-hub/...", the cloud gate's
"/api/public/cloud-catalog" and the pet's "/api/pet/catalog") need no token.

Scripting: a JSON object from --script FILE or the environment CLOUD_SCRIPT:
  {"routes": {"POST /api/jobs": [answer, ...], "GET /api/jobs/*": [...]}}
A route is "METHOD PATH" (query left out; a trailing "*" matches any rest).
Its answers are used in order and the last one repeats. An answer is
  {"status": 200, "body": <JSON>, "raw": "<text instead of body>",
   "raw_b64": "<bytes instead of body, base64>",
   "headers": {...} (a "Content-Type" among them replaces the JSON one),
   "cut": true (announce more bytes than sent, then close),
   "no_length": true (no Content-Length: the body ends when the connection closes),
   "hold_until": "<file>" (send the first half of the body, then the rest once
                the file exists), "delay_ms": 0,
   "pass": true (answer with the built-in behaviour instead)}
Unscripted requests get the built-in behaviour below.

Built-in behaviour:
  POST /api/jobs                 {id, status "queued"}; the job runs and succeeds
                                 after --polls-to-finish reads (default 2)
  GET  /api/jobs/<id>            {job}; 404 {"error", "code": "not_found"} for unknown ids
  POST /api/jobs/<id>/cancel     {ok, refunded}
  POST /api/jobs/upload?role=R   {path}     POST /api/jobs/adopt {job_id, role} -> {path}
  GET  /api/jobs/quota           quota record (with a session-only "flash" tier)
  POST /api/jobs/studio-quote    {credits: 42, seconds: 6}
  GET  /api/jobs/runtime         {runtimes: {model: {seconds}}}
  GET  /api/v1/app-hub/status    {apps: [{id, name, site}]}: OpenSCAD, Blender, Arduino CLI
  GET  /api/me                   {user, account}
  GET|PUT /api/account/content-policy
  GET  /api/loras, DELETE /api/loras/<id>, GET /api/loras/<id>/file (bytes)
  POST /api/speech               audio bytes
  GET  /api/inference/v1/models
  POST /api/inference/v1/chat/completions  SSE (or JSON without "stream"),
        with "x-kh-chat-billing" (--billing, default "flash") and
        "x-kh-flash-remaining" (--flash-remaining, default 1000)

Memory synchronisation (per owner: the user the --auth-url server names for
the bearer token, else "cloud-user"):
  GET  /api/memory/sync[?after=<id>]  {ownerId, records (by memory id, at most
                                 --memory-page-size, default 50), next (last id or null)}
  POST /api/memory/sync          {memoryId, expectedRevision, deleted, payload}
                                 -> {ownerId, record}; 409 when expectedRevision
                                 is not the stored revision (0 for none)
  POST /api/memory/legacy        {expectedMemories, expectedRevisions, confirmDiscard}
                                 -> {ownerId, finalized: true}; 409 when a revision differs
  A record is {memory_id, revision, deleted, payload, updated_at}.

--storage runs it as the storage host the cloud redirects to: no token is
checked (scripted routes only, 404 otherwise). --host chooses the address.

Every request is reported on standard output as one line:
"request " + JSON {"method", "path", "headers", "body"} (the body as text, or
"<N bytes>" when it is not UTF-8). Prints "listening on PORT" once ready.
"""
import argparse
import base64
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse
import urllib.request
import uuid


PUBLIC_PREFIX = "/api/v1/app-hub/"
PUBLIC_PATHS = ("/api/public/cloud-catalog", "/api/pet/catalog")
APP_HUB = [
    {"id": "openscad", "name": "OpenSCAD", "site": "https://openscad.example/downloads"},
    {"id": "blender", "name": "Blender", "site": "https://blender.example/download"},
    {"id": "arduino-cli", "name": "Arduino CLI", "site": "https://arduino.example/cli"},
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", default="")
    parser.add_argument("--token", default=os.environ.get("CLOUD_TOKEN", ""))
    parser.add_argument("--polls-to-finish", type=int, default=2)
    parser.add_argument("--billing", default="flash")
    parser.add_argument("--flash-remaining", default="1000")
    parser.add_argument("--storage", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--auth-url", default="")
    parser.add_argument("--memory-page-size", type=int, default=50)
    args = parser.parse_args()

    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as handle:
            script = json.load(handle)
    elif os.environ.get("CLOUD_SCRIPT"):
        script = json.loads(os.environ["CLOUD_SCRIPT"])
    routes = script.get("routes", {})
    served = {}

    lock = threading.Lock()
    jobs = {}
    uploads = [0]
    policy = {"policy": "soft", "ageConfirmedAt": None, "ageConfirmationRequired": True}
    memories = {}     # owner -> memory id -> record
    owners = {}       # token -> owner id
    loras = [{"id": "lora-1", "name": "Café Robot!!", "trigger_word": "cafebot", "base_family": "sdxl"}]

    log_lock = threading.Lock()

    def scripted(method, path):
        for key, answers in routes.items():
            want_method, _, want_path = key.partition(" ")
            if want_method != method or not answers:
                continue
            if want_path == path or (want_path.endswith("*") and path.startswith(want_path[:-1])):
                with lock:
                    index = served.get(key, 0)
                    served[key] = index + 1
                return answers[min(index, len(answers) - 1)]
        return None

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def read_body(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            return self.rfile.read(length) if length else b""

        def report(self, raw):
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError:
                text = "<%d bytes>" % len(raw)
            record = {"method": self.command, "path": self.path,
                      "headers": {k.lower(): v for k, v in self.headers.items()}, "body": text}
            # One write per line: print() from two handler threads can run lines together.
            with log_lock:
                sys.stdout.write("request " + json.dumps(record) + "\n")
                sys.stdout.flush()

        def send(self, status, body=None, headers=None, raw=None, content_type="application/json", cut=False,
                 no_length=False, hold_until=None):
            data = raw if raw is not None else (b"" if body is None else json.dumps(body).encode("utf-8"))
            self.send_response(status)
            for name, value in (headers or {}).items():
                self.send_header(name, str(value))
            own_type = any(name.lower() == "content-type" for name in (headers or {}))
            if (data or cut) and not own_type:
                self.send_header("Content-Type", content_type)
            if not no_length:
                self.send_header("Content-Length", str(len(data) + (64 if cut else 0)))
            if cut or no_length:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if hold_until:
                half = len(data) // 2
                self.wfile.write(data[:half])
                self.wfile.flush()
                deadline = time.time() + 60
                while not os.path.exists(hold_until) and time.time() < deadline:
                    time.sleep(0.02)
                data = data[half:]
            self.wfile.write(data)
            self.wfile.flush()

        def answer_scripted(self, answer):
            if answer.get("delay_ms"):
                time.sleep(answer["delay_ms"] / 1000.0)
            raw = answer.get("raw")
            raw = raw.encode("utf-8") if isinstance(raw, str) else None
            if isinstance(answer.get("raw_b64"), str):
                raw = base64.b64decode(answer["raw_b64"])
            try:
                self.send(int(answer.get("status", 200)), answer.get("body"), answer.get("headers"), raw,
                          cut=bool(answer.get("cut")), no_length=bool(answer.get("no_length")),
                          hold_until=answer.get("hold_until"))
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True

        def handle_any(self):
            raw = self.read_body()
            self.report(raw)
            url = urllib.parse.urlsplit(self.path)
            path, query = url.path, dict(urllib.parse.parse_qsl(url.query))
            if args.storage:
                answer = scripted(self.command, path)
                if answer is None:
                    return self.send(404, {"error": "no such file", "code": "not_found"})
                return self.answer_scripted(answer)
            if path.startswith(PUBLIC_PREFIX) or path in PUBLIC_PATHS:
                answer = scripted(self.command, path)
                if answer is not None:
                    return self.answer_scripted(answer)
                if self.command == "GET" and path == PUBLIC_PREFIX + "status":
                    return self.send(200, {"apps": APP_HUB})
                return self.send(404, {"error": "not found", "code": "not_found"})
            auth = self.headers.get("Authorization", "")
            token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
            if not token or (args.token and token != args.token):
                return self.send(401, {"error": "not signed in", "code": "unauthorized"})
            answer = scripted(self.command, path)
            if answer is not None and not answer.get("pass"):
                return self.answer_scripted(answer)
            try:
                fields = json.loads(raw.decode("utf-8")) if raw and self.headers.get(
                    "Content-Type", "").startswith("application/json") else {}
            except ValueError:
                fields = {}
            return self.builtin(self.command, path, query, fields, raw)

        def owner_of(self, token):
            if not args.auth_url:
                return "cloud-user"
            with lock:
                if token in owners:
                    return owners[token]
            request = urllib.request.Request(args.auth_url.rstrip("/") + "/auth/v1/user",
                                             headers={"Authorization": "Bearer " + token})
            try:
                with urllib.request.urlopen(request, timeout=10) as answer:
                    owner = json.loads(answer.read().decode("utf-8"))["id"]
            except (OSError, ValueError, KeyError):
                return None
            with lock:
                owners[token] = owner
            return owner

        def memory_sync(self, method, path, query, fields, token):
            owner = self.owner_of(token)
            if owner is None:
                return self.send(401, {"error": "not signed in", "code": "unauthorized"})
            with lock:
                records = memories.setdefault(owner, {})
                if method == "GET" and path == "/api/memory/sync":
                    after = query.get("after")
                    ids = sorted(i for i in records if after is None or i > after)
                    page = ids[:args.memory_page_size]
                    more = len(ids) > len(page)
                    return self.send(200, {"ownerId": owner, "records": [records[i] for i in page],
                                           "next": page[-1] if more else None})
                if method == "POST" and path == "/api/memory/sync":
                    memory_id = fields.get("memoryId")
                    current = records.get(memory_id)
                    revision = current["revision"] if current else 0
                    if fields.get("expectedRevision") != revision:
                        return self.send(409, {"error": "revision mismatch", "code": "conflict"})
                    deleted = fields.get("deleted") is True
                    record = {"memory_id": memory_id, "revision": revision + 1, "deleted": deleted,
                              "payload": None if deleted else fields.get("payload"),
                              "updated_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
                    records[memory_id] = record
                    return self.send(200, {"ownerId": owner, "record": record})
                if method == "POST" and path == "/api/memory/legacy":
                    expected = fields.get("expectedRevisions") or {}
                    stale = any(records.get(i, {}).get("revision") != r for i, r in expected.items())
                    if fields.get("confirmDiscard") is not True or stale:
                        return self.send(409, {"error": "memories changed", "code": "conflict"})
                    return self.send(200, {"ownerId": owner, "finalized": True})
            return self.send(404, {"error": "no such route", "code": "not_found"})

        def builtin(self, method, path, query, fields, raw):
            if path.startswith("/api/memory/"):
                auth = self.headers.get("Authorization", "")
                return self.memory_sync(method, path, query, fields, auth[len("Bearer "):])
            if method == "POST" and path == "/api/jobs":
                job_id = "job-" + uuid.uuid4().hex[:8]
                with lock:
                    jobs[job_id] = {"id": job_id, "status": "queued", "result_url": None, "error": None,
                                    "cost_units": 0, "kind": fields.get("kind"), "model": fields.get("model"),
                                    "reads": 0}
                return self.send(200, {"id": job_id, "status": "queued"})
            if method == "POST" and path == "/api/jobs/upload":
                with lock:
                    uploads[0] += 1
                    number = uploads[0]
                return self.send(200, {"path": "inputs/%s/%d" % (query.get("role", "source"), number),
                                       "bytes": len(raw)})
            if method == "POST" and path == "/api/jobs/adopt":
                return self.send(200, {"path": "inputs/%s/from-%s" % (fields.get("role"), fields.get("job_id"))})
            if method == "GET" and path == "/api/jobs/quota":
                return self.send(200, {"remaining": {"credits": 1000}, "costs": {"image": 10, "video": 120},
                                       "limits": {"credits": 5000},
                                       "flash": {"sessions_only": True, "concurrent_requests": 1,
                                                 "daily_tokens": 500000, "default_max_output": 4096,
                                                 "request_seconds": 120}})
            if method == "POST" and path == "/api/jobs/studio-quote":
                return self.send(200, {"credits": 42, "seconds": 6})
            if method == "GET" and path == "/api/jobs/runtime":
                return self.send(200, {"runtimes": {"flux-dev": {"seconds": 12}, "wan-2.2-720p": {"seconds": 240}}})
            if path.startswith("/api/jobs/"):
                rest = urllib.parse.unquote(path[len("/api/jobs/"):])
                job_id, _, action = rest.partition("/")
                with lock:
                    job = jobs.get(job_id)
                    if job is None:
                        return self.send(404, {"error": "job not found", "code": "not_found"})
                    if method == "POST" and action == "cancel":
                        refunded = job["status"] in ("queued", "running")
                        if refunded:
                            job["status"] = "canceled"
                        return self.send(200, {"ok": True, "refunded": refunded})
                    if method == "GET" and not action:
                        job["reads"] += 1
                        if job["status"] in ("queued", "running"):
                            if job["reads"] >= args.polls_to_finish:
                                job["status"] = "succeeded"
                                job["result_url"] = "https://files.velto.example/%s.png" % job_id
                                job["cost_units"] = 10
                            else:
                                job["status"] = "running"
                        public = {k: v for k, v in job.items() if k != "reads"}
                        return self.send(200, {"job": public})
            if method == "GET" and path == "/api/me":
                return self.send(200, {"user": {"id": "cloud-user", "email": "ada@example.test"},
                                       "account": {"plan": "hosted", "access": True}})
            if path == "/api/account/content-policy":
                if method == "PUT":
                    with lock:
                        policy["policy"] = fields.get("policy")
                        if fields.get("ageConfirmed") is True:
                            policy["ageConfirmedAt"] = "2026-01-01T00:00:00Z"
                            policy["ageConfirmationRequired"] = False
                with lock:
                    return self.send(200, dict(policy))
            if method == "GET" and path == "/api/loras":
                with lock:
                    return self.send(200, {"loras": list(loras)})
            if path.startswith("/api/loras/"):
                rest = urllib.parse.unquote(path[len("/api/loras/"):])
                lora_id, _, action = rest.partition("/")
                with lock:
                    known = any(l["id"] == lora_id for l in loras)
                    if not known:
                        return self.send(404, {"error": "character not found", "code": "not_found"})
                    if method == "DELETE" and not action:
                        loras[:] = [l for l in loras if l["id"] != lora_id]
                        return self.send(200, {"ok": True})
                if method == "GET" and action == "file":
                    return self.send(200, raw=b"\x08\x00\x00\x00\x00\x00\x00\x00{}      ",
                                     content_type="application/octet-stream")
            if method == "POST" and path == "/api/speech":
                return self.send(200, raw=b"RIFF\x24\x00\x00\x00WAVEfmt ", content_type="audio/wav")
            if method == "GET" and path == "/api/inference/v1/models":
                return self.send(200, {"object": "list", "data": [
                    {"id": "velto-flash", "object": "model", "context_length": 32768, "flash": {"daily_tokens": 500000}},
                    {"id": "velto-large", "object": "model", "context_length": 131072}]})
            if method == "POST" and path == "/api/inference/v1/chat/completions":
                return self.chat(fields)
            return self.send(404, {"error": "no such route", "code": "not_found"})

        def chat(self, fields):
            billing = {"x-kh-chat-billing": args.billing, "x-kh-flash-remaining": args.flash_remaining}
            model = fields.get("model", "velto-flash")
            text = "Hello from the cloud."
            if not fields.get("stream"):
                return self.send(200, {"id": "cmpl-1", "object": "chat.completion", "model": model,
                                       "choices": [{"index": 0, "finish_reason": "stop",
                                                    "message": {"role": "assistant", "content": text}}],
                                       "usage": {"prompt_tokens": 5, "completion_tokens": 4}}, billing)
            self.send_response(200)
            for name, value in billing.items():
                self.send_header(name, value)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Connection", "close")
            self.close_connection = True
            self.end_headers()
            for piece in ("Hello ", "from the ", "cloud."):
                chunk = {"id": "cmpl-1", "object": "chat.completion.chunk", "model": model,
                         "choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": None}]}
                self.wfile.write(("data: " + json.dumps(chunk) + "\n\n").encode("utf-8"))
                self.wfile.flush()
            final = {"id": "cmpl-1", "object": "chat.completion.chunk", "model": model,
                     "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}],
                     "usage": {"prompt_tokens": 5, "completion_tokens": 4}}
            self.wfile.write(("data: " + json.dumps(final) + "\n\ndata: [DONE]\n\n").encode("utf-8"))
            self.wfile.flush()

        do_GET = do_POST = do_PUT = do_DELETE = handle_any

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer((args.host, 0), Handler)
    server.daemon_threads = True
    print("listening on %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    main()

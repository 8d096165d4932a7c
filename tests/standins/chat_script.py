"""Scripted chat answers shared by the chat stand-ins (OpenAI-style, Ollama,
Anthropic), for tests of the interface's chat clients.

Requests to /s/<case>/<route> are answered from the JSON file named in the
environment variable CHAT_STANDIN_SCRIPT, read again on every request:

  {"<case>": {"<route>": {"refuse": [...], "refuse_status": 400,
                          "steps": [step, ...]}}}

<route> is the rest of the path, e.g. "/v1/chat/completions" or "/api/chat".
"refuse" lists body fields ("stream_options") or field values
("reasoning_effort=none", compared with the JSON text of the value) that make
the server answer refuse_status with {"error": {"message": "unsupported
field: <rule>"}}. Otherwise the n-th request of a case and route that was
not refused gets steps[n] (the last step repeats). A step:

  {"status": 200, "headers": {"Name": "value"},
   "json": <value> | "text": "..." |
   "pieces": ["chunk", ...], "type": "text/event-stream", "gap_ms": 0,
   "then": "end" | "stall" | "drop"}

"pieces" are sent chunked, one chunk each; "stall" keeps the connection open
until the client goes away, "drop" closes it without ending the body.

GET /__requests answers the list of {"event": "request", "case", "route",
"headers" (lower-case names), "body" (JSON when it parses)} and
{"event": "closed", "case", "route"} when a stalled answer's client left.
"""
import json
import os
import threading
import time

REQUESTS = []
COUNTERS = {}
LOCK = threading.Lock()


def load_script(variable="CHAT_STANDIN_SCRIPT"):
    """The JSON file named by the environment variable, or {} when unset or unreadable."""
    name = os.environ.get(variable)
    if not name:
        return {}
    try:
        with open(name, encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return {}


def _refused(rules, body):
    if not isinstance(body, dict):
        return None
    for rule in rules:
        field, _, value = rule.partition("=")
        if field not in body:
            continue
        if not value or json.dumps(body[field]) == json.dumps(value) or str(body[field]) == value:
            return rule
    return None


def _send(handler, status, data, content_type, headers):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    for name, value in headers.items():
        handler.send_header(name, value)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


def _wait_for_close(handler):
    try:
        handler.connection.settimeout(None)
        while handler.connection.recv(4096):
            pass
    except OSError:
        pass
    handler.close_connection = True


def requests_log():
    with LOCK:
        return json.dumps(REQUESTS).encode()


def handle(handler, path, body):
    """Answers /s/<case>/<route>; returns False when the path is not scripted."""
    if not path.startswith("/s/"):
        return False
    case, _, rest = path[3:].partition("/")
    route = "/" + rest
    try:
        parsed = json.loads(body) if body else None
    except ValueError:
        parsed = body.decode("utf-8", "replace")
    with LOCK:
        REQUESTS.append({"event": "request", "case": case, "route": route,
                         "headers": {k.lower(): v for k, v in handler.headers.items()},
                         "body": parsed})
    plan = load_script().get(case, {}).get(route)
    if plan is None:
        _send(handler, 404, b'{"error": "no such scripted route"}', "application/json", {})
        return True
    rule = _refused(plan.get("refuse", []), parsed)
    if rule is not None:
        data = json.dumps({"error": {"message": "unsupported field: " + rule}}).encode()
        _send(handler, plan.get("refuse_status", 400), data, "application/json", {})
        return True
    with LOCK:
        index = COUNTERS.get((case, route), 0)
        COUNTERS[(case, route)] = index + 1
    steps = plan.get("steps") or [{"json": {}}]
    step = steps[min(index, len(steps) - 1)]
    status = step.get("status", 200)
    headers = step.get("headers", {})
    if "pieces" not in step:
        if "json" in step:
            data, kind = json.dumps(step["json"]).encode(), "application/json"
        else:
            data, kind = step.get("text", "").encode(), step.get("type", "text/plain")
        _send(handler, status, data, kind, headers)
        return True
    handler.send_response(status)
    handler.send_header("Content-Type", step.get("type", "text/event-stream"))
    for name, value in headers.items():
        handler.send_header(name, value)
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    handler.wfile.flush()
    try:
        for piece in step["pieces"]:
            data = piece.encode("utf-8")
            if data:
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                handler.wfile.flush()
            time.sleep(step.get("gap_ms", 0) / 1000)
        then = step.get("then", "end")
        if then == "stall":
            _wait_for_close(handler)
            with LOCK:
                REQUESTS.append({"event": "closed", "case": case, "route": route})
            return True
        if then == "drop":
            handler.close_connection = True
            return True
        handler.wfile.write(b"0\r\n\r\n")
        handler.wfile.flush()
    except OSError:
        with LOCK:
            REQUESTS.append({"event": "closed", "case": case, "route": route})
        handler.close_connection = True
    return True

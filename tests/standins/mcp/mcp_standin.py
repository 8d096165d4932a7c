#!/usr/bin/env python3
"""A stand-in MCP server: line JSON-RPC 2.0 over standard input and output.

usage: mcp_standin.py BEHAVIOUR
  plain         answers initialize, tools/list (an echo tool, a nameless tool,
                a tool with a broken schema) and tools/call (echo, image, error)
  noisy         prints log lines that are not JSON before each answer
  split         writes every answer in two pieces
  mute-tools    never answers tools/list
  grandchild    starts a `sleep` and names its pid in the echo tool's answer
  exit-on-call  exits while a tools/call waits
  hold-call     never answers tools/call
  asks          sends its own request, with the id of our pending call, before answering
  wants-initialized  answers tools/list only after notifications/initialized
Every received method is also logged on standard error as "got <method>".
"""
import json
import subprocess
import sys
import time

behaviour = sys.argv[1] if len(sys.argv) > 1 else "plain"
initialized = False
held_list = None
grandchild = None
answers = {}  # our request id -> the client's answer to it


def send(message):
    text = json.dumps(message) + "\n"
    if behaviour == "noisy":
        sys.stdout.write("starting up, not JSON\n[1, 2]\n{\"jsonrpc\": \"2.0\", \"id\": \"text-id\"}\n")
    if behaviour == "split":
        half = len(text) // 2
        sys.stdout.write(text[:half])
        sys.stdout.flush()
        time.sleep(0.05)
        sys.stdout.write(text[half:])
    else:
        sys.stdout.write(text)
    sys.stdout.flush()


def tools():
    return [
        {"name": "echo", "description": "Echoes its text.",
         "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]}},
        {"description": "has no name"},
        {"name": "loose", "inputSchema": {"type": "object", "properties": {}, "required": "text"}},
    ]


def call(message):
    params = message.get("params") or {}
    args = params.get("arguments") or {}
    name = params.get("name")
    if behaviour == "exit-on-call":
        sys.exit(4)
    if behaviour == "hold-call":
        return
    if behaviour == "asks":
        # Our own request carries the id the client is waiting on.
        send({"jsonrpc": "2.0", "id": message["id"], "method": "sampling/createMessage", "params": {}})
        send({"jsonrpc": "2.0", "id": 900, "method": "ping"})
        send({"jsonrpc": "2.0", "method": "notifications/progress", "params": {}})
        answers["wait"] = message
        return
    if name == "echo":
        text = args.get("text", "")
        if behaviour == "grandchild":
            text = f"{text} {grandchild.pid}"
        send({"jsonrpc": "2.0", "id": message["id"],
              "result": {"content": [{"type": "text", "text": text}, {"type": "image", "mimeType": "image/png"},
                                     {"type": "audio"}]}})
    elif name == "plain-result":
        send({"jsonrpc": "2.0", "id": message["id"], "result": {"value": 1}})
    elif name == "fail-bare":
        send({"jsonrpc": "2.0", "id": message["id"], "error": {"code": 1}})
    else:
        send({"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32602, "message": f"Unknown tool {name}"}})


if behaviour == "grandchild":
    grandchild = subprocess.Popen(["sleep", "300"])

for raw in sys.stdin:
    message = json.loads(raw)
    method = message.get("method")
    sys.stderr.write(f"got {method or 'answer ' + str(message.get('id'))}\n")
    sys.stderr.flush()
    if method is None:
        answers[message.get("id")] = message
        waiting = answers.get("wait")
        if waiting and 900 in answers and waiting["id"] in answers:
            send({"jsonrpc": "2.0", "id": waiting["id"], "result": {
                "content": [{"type": "text", "text": json.dumps([answers[waiting["id"]], answers[900]])}]}})
        continue
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": message["id"], "result": {
            "protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
            "serverInfo": {"name": "stand-in", "version": "1"}, "echo": message["params"]}})
    elif method == "notifications/initialized":
        initialized = True
        if held_list is not None:
            send({"jsonrpc": "2.0", "id": held_list["id"], "result": {"tools": tools()}})
    elif method == "tools/list":
        if behaviour == "mute-tools":
            continue
        if behaviour == "wants-initialized" and not initialized:
            held_list = message
            continue
        send({"jsonrpc": "2.0", "id": message["id"], "result": {"tools": tools()}})
    elif method == "tools/call":
        call(message)

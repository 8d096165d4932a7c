#!/usr/bin/env python3
"""Stand-in of the plug-in runtime's tool server, for tests.

usage: rea mcp

Speaks MCP as one JSON-RPC 2.0 message per line on standard input and
output: `initialize`, `tools/list` and `tools/call`; notifications are read
and ignored, `ping` is answered with {}. Standard library only, so the packed
package installs without the network.

Tools: the plug-in's nine base tools plus a few of its keyword groups'
(JavaScript, web, .NET and disassembly ones), so a tool choice has something
to pick from and something to leave out. `get_evidence_bundle` takes an
`evidence` argument that is a full evidence record or a retained-evidence
reference, as the real server's schemas do.

Every tools/call answers one text item holding JSON: the tool name, the
arguments as received, the working folder, REA_LOG_LEVEL and
npm_config_ignore_scripts from the environment, plus members the caller is
expected to prune (`identity`, a `*_sha256`, a hash-like string) and an
`evidence_id`. Arguments with {"__exit": N} end the server with code N
without an answer; {"__size": N} adds a "padding" text of N characters.
Every received method is logged on standard error as "got <method>".
"""
import json
import os
import sys

EVIDENCE_ID = "ev_" + "0123456789abcdef" * 4
OBJECT = {"type": "object", "properties": {"path": {"type": "string"}}}
REFERENCE = {
    "type": "object",
    "properties": {"kind": {"const": "retained-evidence"}, "evidence_id": {"type": "string"}},
    "required": ["kind", "evidence_id"],
}
FULL_RECORD = {
    "type": "object",
    "properties": {"evidence_id": {"type": "string"}, "normalized_result": {"type": "object"}},
}
BASE = [
    "open_binary", "binary_session", "close_binary", "inspect_artifact", "binary_overview",
    "extract_artifact", "list_unknowns", "record_unknown", "get_evidence_bundle",
]
GROUPS = [
    "analyze_javascript_application", "inspect_electron_fuses", "analyze_web_bundle",
    "inspect_web_page", "inspect_managed_artifact", "list_procedures",
]


def tools():
    listed = []
    for name in BASE + GROUPS:
        schema = OBJECT
        if name == "get_evidence_bundle":
            schema = {"type": "object", "properties": {"evidence": {"anyOf": [FULL_RECORD, REFERENCE]}}}
        listed.append({"name": name, "description": "Stand-in of " + name + ".", "inputSchema": schema})
    return listed


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def call(message):
    params = message.get("params") or {}
    name = params.get("name")
    args = params.get("arguments") or {}
    if "__exit" in args:
        sys.exit(int(args["__exit"]))
    if name not in BASE + GROUPS:
        send({"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32602, "message": "Unknown tool " + str(name)}})
        return
    answer = {
        "tool": name,
        "arguments": args,
        "cwd": os.getcwd(),
        "log_level": os.environ.get("REA_LOG_LEVEL"),
        "ignore_scripts": os.environ.get("npm_config_ignore_scripts"),
        "identity": {"kept": False},
        "payload_sha256": "f" * 64,
        "hash_like": "blob_" + "a" * 40,
        "evidence_id": EVIDENCE_ID,
    }
    if "__size" in args:
        answer["padding"] = "p" * int(args["__size"])
    text = json.dumps(answer)
    send({"jsonrpc": "2.0", "id": message["id"], "result": {"content": [{"type": "text", "text": text}]}})


def main():
    if sys.argv[1:] != ["mcp"]:
        sys.stderr.write("usage: rea mcp\n")
        return 2
    for raw in sys.stdin:
        raw = raw.strip()
        if not raw:
            continue
        message = json.loads(raw)
        method = message.get("method")
        sys.stderr.write("got %s\n" % (method or "answer"))
        sys.stderr.flush()
        if method == "initialize":
            send({"jsonrpc": "2.0", "id": message["id"], "result": {
                "protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                "serverInfo": {"name": "rea", "version": "6.5.0"}}})
        elif method == "tools/list":
            send({"jsonrpc": "2.0", "id": message["id"], "result": {"tools": tools()}})
        elif method == "tools/call":
            call(message)
        elif method == "ping" and "id" in message:
            send({"jsonrpc": "2.0", "id": message["id"], "result": {}})
        elif "id" in message and method is not None:
            send({"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32601, "message": "Method not found"}})
    return 0


if __name__ == "__main__":
    sys.exit(main())

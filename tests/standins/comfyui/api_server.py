#!/usr/bin/env python3
"""Stand-in for ComfyUI's HTTP API and WebSocket, for the interface's tests.

Runs on loopback and prints "listening on <host>:<port>" once ready.
Options: --host (default 127.0.0.1), --port (default 0: any free port).

  GET  /system_stats          {"system": {...}, "devices": STATE["devices"]}
  GET  /object_info           the whole node catalogue below, or STATE["object_info"] when set
  GET  /object_info/<node>    {<node>: info}, {} for unknown nodes
  GET  /embeddings            STATE["embeddings"]
  POST /prompt                accepts {prompt, client_id} with {"prompt_id", "number",
                              (with OUTPUT["folders"] set and no "on_prompt" script, it writes a
                              PNG at the graph's EmptyLatentImage size, "ComfyUI_00001_.png" and
                              on, to the output folder and records it as the prompt's history)
                              "node_errors": {}} and then sends the client's sockets
                              "execution_start", three "progress" messages and
                              "executing" with node null; a graph holding a node of
                              class "Reject" is refused with 400 and node_errors;
                              STATE["prompt_status"]/["prompt_body"] override the answer;
                              STATE["on_prompt"] {"events", "history", "queue"} scripts what
                              follows an accepted prompt: "events" replace the default
                              messages (the text "PROMPT_ID" in them becomes the new id),
                              "history" becomes the prompt's history entry, "queue"
                              "pending" or "running" lists the prompt in that queue
  GET  /queue                 {"queue_running", "queue_pending"} from STATE
  POST /queue                 {"delete": [ids]} drops pending entries, {"clear": true}
                              drops them all
  GET  /history/<id>          {<id>: STATE["history"][id]} or {}
  GET  /view                  the bytes "view:<filename>"; when OUTPUT["folders"] is set
                              (main.py), the real file of that folder ("type" output, input
                              or temp, "subfolder" inside it) when it exists, else the
                              placeholder bytes, or 404 when STATE["view_real_files"] is true
  POST /upload/image          multipart; answers {"name", "subfolder": "", "type": "input"}
  POST /free, /interrupt      200 {}
  POST /api/refresh           500 for the first STATE["refresh_failures"] calls, then 200;
                              each successful refresh counts down STATE["listed_after"]:
                              [{"node", "field", "file", "refreshes"}] adds the file to that
                              loader's choice list once its refreshes reached 0 (posting
                              "listed_after": [] to /__state also forgets the files listed)
  GET  /ws?clientId=<id>      WebSocket (RFC 6455, text frames); sends a "status"
                              message on open
Test controls:
  POST /__state               merges the JSON body into STATE
  POST /__ws/close            closes every open WebSocket
  POST /__ws/refuse           {"refuse": true|false}: answer WebSocket upgrades with 503
  POST /__ws/silent           {"silent": true|false}: accept the TCP connection of an upgrade
                              but never answer the handshake
  GET  /__ws/received         [{"kind": "text"|"binary"|"ping"|"pong"|"close", "data"}, and
                              {"kind": "eof"} when a client's connection ended without a close]
  Every route is served under "/api" as well (as ComfyUI does), "/api/refresh" apart.
  POST /__ws/send             {"frames": [{"text": t} | {"binary": t} | {"ping": t} | {"pong": t}
                              | {"binary_size": n} (n zero bytes)],
                              "then": "close" | "drop" | null, "count": n}: sends the frames
                              (n times over) to every open WebSocket, then closes them with a
                              close frame or drops their TCP connections
  GET  /__ws/open             {"open": number of open WebSockets}
  GET  /internal/folder_paths STATE["folder_paths"] (404 while it is null)
  GET  /__log                 [{"method", "path", "query", "headers", "body"}] of every API
                              request, the "/ws" upgrades included (their path as sent, query
                              and all; "query" the raw text after "?", header names lower-case)
"""
import argparse
import base64
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_receiver import parse_parts  # noqa: E402

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

OBJECT_INFO = {
    "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["sd15.safetensors", "sdxl_base.safetensors"]]}}},
    "UNETLoader": {"input": {"required": {"unet_name": ["COMBO", {"options": ["flux1-dev.safetensors"]}],
                                          "weight_dtype": [["default", "fp8_e4m3fn"]]}}},
    "VAELoader": {"input": {"required": {"vae_name": [["ae.safetensors", "wan_2.1_vae.safetensors"]]}}},
    "CLIPLoader": {"input": {"required": {"clip_name": "COMBO"}}},
    "LoraLoader": {"input": {"required": {"lora_name": {"options": ["detail.safetensors", 7]}}}},
    "UpscaleModelLoader": {"input": {"required": {"model_name": ["INT", {"default": 1}]}}},
    "KSampler": {"input": {"required": {"sampler_name": [["euler", "dpmpp_2m"]],
                                        "scheduler": [["normal", "karras"]]}}},
    "EmptyLatentImage": {"input": {"required": {"width": ["INT", {"default": 512}]}}},
    "VAEDecode": {"input": {"required": {}}},
    "SaveImage": {"input": {"required": {"filename_prefix": ["STRING", {"default": "ComfyUI"}]}}},
}

STATE = {
    "devices": [],
    "embeddings": ["easynegative"],
    "queue_running": [],
    "queue_pending": [],
    "history": {},
    "refresh_failures": 0,
    "prompt_status": None,
    "prompt_body": None,
    "folder_paths": None,
    "listed_after": [],
    "object_info": None,
    "on_prompt": None,
    "view_real_files": False,
}
# Set by main.py: the folders of "/view" types and the next output number.
OUTPUT = {"folders": None, "counter": 0}
# Files that appeared in loader lists after refreshes: node -> field -> [file].
LISTED = {}
# Node classes added to whatever catalogue is served (main.py's custom node packs).
EXTRA_NODES = {}
LOG = []
LOCK = threading.Lock()
SOCKETS = {}  # client id -> list of (socket, send lock)
REFUSE_WS = {"refuse": False}
SILENT_WS = {"silent": False}


def count_down_listings():
    """One successful refresh: pending files whose count reaches 0 are listed."""
    waiting = []
    for entry in STATE.get("listed_after") or []:
        entry = dict(entry)
        entry["refreshes"] = int(entry.get("refreshes", 0)) - 1
        if entry["refreshes"] <= 0:
            LISTED.setdefault(entry["node"], {}).setdefault(entry["field"], []).append(entry["file"])
        else:
            waiting.append(entry)
    STATE["listed_after"] = waiting


def object_info():
    """The node catalogue with the files listed after refreshes added to their loaders."""
    with LOCK:
        listed = {node: {field: list(files) for field, files in fields.items()} for node, fields in LISTED.items()}
    with LOCK:
        catalogue = STATE["object_info"] if STATE["object_info"] is not None else OBJECT_INFO
    info = json.loads(json.dumps(catalogue))
    info.update(json.loads(json.dumps(EXTRA_NODES)))
    for node, fields in listed.items():
        required = info.setdefault(node, {"input": {"required": {}}})["input"].setdefault("required", {})
        for field, files in fields.items():
            spec = required.get(field)
            current = spec[0] if isinstance(spec, list) and spec and isinstance(spec[0], list) else []
            required[field] = [current + [f for f in files if f not in current]]
    return info


def ws_frame(text, opcode=0x1):
    payload = text if isinstance(text, bytes) else text.encode("utf-8")
    header = bytearray([0x80 | opcode])
    if len(payload) < 126:
        header.append(len(payload))
    elif len(payload) < 65536:
        header.append(126)
        header += struct.pack("!H", len(payload))
    else:
        header.append(127)
        header += struct.pack("!Q", len(payload))
    return bytes(header) + payload


def ws_send(client_id, message):
    with LOCK:
        targets = list(SOCKETS.get(client_id, []))
    frame = ws_frame(json.dumps(message))
    for sock, send_lock in targets:
        try:
            with send_lock:
                sock.sendall(frame)
        except OSError:
            pass


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


RECEIVED = []  # frames the WebSocket clients sent: {"kind", "data"}, and {"kind": "eof"}
KINDS = {0x0: "continuation", 0x1: "text", 0x2: "binary", 0x8: "close", 0x9: "ping", 0xA: "pong"}


def ws_read_until_close(sock, send_lock):
    """Reads client frames until a close frame or the end of the stream."""
    while True:
        try:
            first, second = read_exact(sock, 2)
        except OSError:
            with LOCK:
                RECEIVED.append({"kind": "eof"})
            raise
        opcode = first & 0x0F
        length = second & 0x7F
        if length == 126:
            length = struct.unpack("!H", read_exact(sock, 2))[0]
        elif length == 127:
            length = struct.unpack("!Q", read_exact(sock, 8))[0]
        mask = read_exact(sock, 4) if second & 0x80 else b"\0\0\0\0"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exact(sock, length)))
        with LOCK:
            RECEIVED.append({"kind": KINDS.get(opcode, str(opcode)), "data": payload.decode("utf-8", "replace")})
        if opcode == 0x8:
            with send_lock:
                sock.sendall(b"\x88\x00")
            return
        if opcode == 0x9:
            with send_lock:
                sock.sendall(bytes([0x8A, len(payload)]) + payload)


def all_sockets():
    with LOCK:
        return [entry for entries in SOCKETS.values() for entry in entries]


def ws_script(script):
    """Sends scripted frames to every open socket, then closes or drops them."""
    frames = b""
    for frame in script.get("frames") or []:
        if "text" in frame:
            frames += ws_frame(frame["text"])
        elif "binary" in frame:
            frames += ws_frame(frame["binary"], 0x2)
        elif "ping" in frame:
            frames += ws_frame(frame["ping"], 0x9)
        elif "pong" in frame:
            frames += ws_frame(frame["pong"], 0xA)
        elif "binary_size" in frame:
            frames += ws_frame(b"\x00" * int(frame["binary_size"]), 0x2)
    frames *= int(script.get("count") or 1)
    then = script.get("then")
    targets = all_sockets()
    for sock, send_lock in targets:
        try:
            with send_lock:
                if frames:
                    sock.sendall(frames)
                if then == "close":
                    sock.sendall(b"\x88\x02\x03\xe8")
                if then in ("close", "drop"):
                    sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    return len(targets)


def queue_entry_ids(entries):
    return [entry[1] for entry in entries if isinstance(entry, list) and len(entry) > 1]


def api_alias(path):
    """ComfyUI serves its routes under "/api" as well."""
    if path.startswith("/api/") and path != "/api/refresh":
        return path[4:]
    return path


def png_bytes(width, height):
    """A real, solid grey PNG of the given size."""
    import zlib
    width, height = max(1, min(int(width), 4096)), max(1, min(int(height), 4096))
    row = b"\x00" + b"\x80\x80\x80" * width
    def chunk(kind, data):
        body = kind + data
        return struct.pack("!I", len(data)) + body + struct.pack("!I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack("!IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def graph_size(graph):
    for node in graph.values():
        if isinstance(node, dict) and "Latent" in str(node.get("class_type", "")):
            inputs = node.get("inputs") or {}
            if isinstance(inputs.get("width"), int) and isinstance(inputs.get("height"), int):
                return inputs["width"], inputs["height"]
    return 64, 64


def save_node_id(graph):
    for node_id, node in graph.items():
        if isinstance(node, dict) and str(node.get("class_type", "")).startswith("Save"):
            return node_id
    return "9"


def write_output(graph):
    """Writes the next "ComfyUI_NNNNN_.png" to the output folder; answers its history entry."""
    folder = OUTPUT["folders"]["output"]
    os.makedirs(folder, exist_ok=True)
    with LOCK:
        OUTPUT["counter"] += 1
        name = "ComfyUI_%05d_.png" % OUTPUT["counter"]
    with open(os.path.join(folder, name), "wb") as handle:
        handle.write(png_bytes(*graph_size(graph)))
    return {"status": {"status_str": "success", "completed": True, "messages": []},
            "outputs": {save_node_id(graph): {"images": [{"filename": name, "subfolder": "", "type": "output"}]}}}


def real_view_file(query):
    """The path of the file "/view" names inside main.py's folders, or None."""
    from urllib.parse import parse_qs
    folders = OUTPUT["folders"]
    if not folders:
        return None
    params = parse_qs(query)
    root = folders.get(params.get("type", ["output"])[0] or "output")
    name = params.get("filename", [""])[0]
    sub = params.get("subfolder", [""])[0]
    if not root or not name:
        return None
    path = os.path.realpath(os.path.join(root, sub, name))
    if not path.startswith(os.path.realpath(root) + os.sep):
        return None
    return path


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value, content_type="application/json"):
        body = value if isinstance(value, bytes) else json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self, body=b""):
        if not self.path.startswith("/__"):
            with LOCK:
                LOG.append({"method": self.command, "path": self.path,
                            "query": self.path.partition("?")[2],
                            "headers": {k.lower(): v for k, v in self.headers.items()},
                            "body": body.decode("utf-8", "replace")})

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        path, _, query = self.path.partition("?")
        path = api_alias(path)
        if path == "/ws":
            self.record()
            return self.websocket(query)
        self.record()
        if path == "/__ws/open":
            return self.answer(200, {"open": len(all_sockets())})
        if path == "/internal/folder_paths":
            with LOCK:
                folder_paths = STATE["folder_paths"]
            if folder_paths is None:
                return self.answer(404, {"error": "not found"})
            return self.answer(200, folder_paths)
        if path == "/__log":
            with LOCK:
                return self.answer(200, LOG)
        if path == "/__ws/received":
            with LOCK:
                return self.answer(200, RECEIVED)
        if path == "/system_stats":
            return self.answer(200, {"system": {"os": "posix", "comfyui_version": "0.3.40"},
                                     "devices": STATE["devices"]})
        if path == "/object_info":
            return self.answer(200, object_info())
        if path.startswith("/object_info/"):
            node = path[len("/object_info/"):]
            info = object_info()
            return self.answer(200, {node: info[node]} if node in info else {})
        if path == "/embeddings":
            return self.answer(200, STATE["embeddings"])
        if path == "/queue":
            with LOCK:
                return self.answer(200, {"queue_running": STATE["queue_running"],
                                         "queue_pending": STATE["queue_pending"]})
        if path.startswith("/history/"):
            prompt_id = path[len("/history/"):]
            record = STATE["history"].get(prompt_id)
            return self.answer(200, {prompt_id: record} if record is not None else {})
        if path == "/view":
            from urllib.parse import parse_qs
            real = real_view_file(query)
            if real and os.path.isfile(real):
                with open(real, "rb") as handle:
                    data = handle.read()
                kind = "image/png" if real.lower().endswith(".png") else "application/octet-stream"
                return self.answer(200, data, kind)
            if OUTPUT["folders"] and STATE.get("view_real_files"):
                return self.answer(404, {"error": "not found"})
            name = parse_qs(query).get("filename", [""])[0]
            return self.answer(200, ("view:" + name).encode("utf-8"), "application/octet-stream")
        self.answer(404, {"error": "not found"})

    def do_POST(self):
        path = api_alias(self.path.split("?")[0])
        body = self.read_body()
        self.record(body)
        if path == "/__state":
            with LOCK:
                update = json.loads(body or b"{}")
                if update.get("listed_after") == []:
                    LISTED.clear()
                STATE.update(update)
            return self.answer(200, {})
        if path == "/__ws/close":
            with LOCK:
                everything = [entry for entries in SOCKETS.values() for entry in entries]
            for sock, send_lock in everything:
                try:
                    with send_lock:
                        sock.sendall(b"\x88\x00")
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            return self.answer(200, {"closed": len(everything)})
        if path == "/__ws/send":
            return self.answer(200, {"sockets": ws_script(json.loads(body or b"{}"))})
        if path == "/__ws/silent":
            SILENT_WS["silent"] = bool(json.loads(body or b"{}").get("silent"))
            return self.answer(200, {})
        if path == "/__ws/refuse":
            REFUSE_WS["refuse"] = bool(json.loads(body or b"{}").get("refuse"))
            return self.answer(200, {})
        if path == "/prompt":
            return self.prompt(body)
        if path == "/queue":
            request = json.loads(body or b"{}")
            with LOCK:
                if request.get("clear"):
                    STATE["queue_pending"] = []
                drop = set(request.get("delete") or [])
                STATE["queue_pending"] = [e for e in STATE["queue_pending"] if e[1] not in drop]
            return self.answer(200, {})
        if path in ("/free", "/interrupt"):
            return self.answer(200, {})
        if path == "/api/refresh":
            with LOCK:
                failing = STATE["refresh_failures"] > 0
                if failing:
                    STATE["refresh_failures"] -= 1
                else:
                    count_down_listings()
            return self.answer(500 if failing else 200, {})
        if path == "/upload/image":
            parts = parse_parts(self.headers.get("Content-Type", ""), body)
            image = next((p for p in parts if p["name"] == "image"), None)
            if image is None or not image["size"]:
                return self.answer(400, {"error": "no image"})
            return self.answer(200, {"name": image["filename"], "subfolder": "", "type": "input"})
        self.answer(404, {"error": "not found"})

    def prompt(self, body):
        if STATE["prompt_status"] is not None:
            raw = STATE["prompt_body"] or ""
            return self.answer(STATE["prompt_status"], raw.encode("utf-8"), "text/plain")
        request = json.loads(body or b"{}")
        graph = request.get("prompt") or {}
        rejected = {node_id: node for node_id, node in graph.items()
                    if isinstance(node, dict) and node.get("class_type") == "Reject"}
        if rejected:
            node_errors = {node_id: {"class_type": "Reject", "errors": [
                {"message": "Value not in list",
                 "details": "ckpt_name: 'missing.safetensors' not in ['a.safetensors']"},
                {"message": "Required input is missing", "details": ""}]}
                for node_id in rejected}
            return self.answer(400, {"error": {"type": "prompt_outputs_failed_validation",
                                               "message": "Prompt outputs failed validation"},
                                     "node_errors": node_errors})
        prompt_id = str(uuid.uuid4())
        client_id = request.get("client_id") or ""
        script = STATE.get("on_prompt") or {}
        with_id = lambda value: json.loads(json.dumps(value).replace("PROMPT_ID", prompt_id))
        written = write_output(graph) if OUTPUT["folders"] and not script else None
        with LOCK:
            if script.get("history") is not None:
                STATE["history"][prompt_id] = with_id(script["history"])
            elif written is not None:
                STATE["history"][prompt_id] = written
            if script.get("queue") in ("pending", "running"):
                STATE["queue_" + script["queue"]].append([1, prompt_id, graph, {"client_id": client_id}, []])
        self.answer(200, {"prompt_id": prompt_id, "number": 1, "node_errors": {}})
        if script.get("events") is not None:
            for message in with_id(script["events"]):
                ws_send(client_id, message)
            return
        ws_send(client_id, {"type": "execution_start", "data": {"prompt_id": prompt_id}})
        for step in (1, 2, 3):
            ws_send(client_id, {"type": "progress", "data": {"value": step, "max": 3, "prompt_id": prompt_id}})
        ws_send(client_id, {"type": "executing", "data": {"node": None, "prompt_id": prompt_id}})

    def websocket(self, query):
        from urllib.parse import parse_qs
        client_id = parse_qs(query).get("clientId", [""])[0]
        key = self.headers.get("Sec-WebSocket-Key")
        if SILENT_WS["silent"]:
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        if REFUSE_WS["refuse"] or not key or self.headers.get("Upgrade", "").lower() != "websocket":
            return self.answer(503, {"error": "no websocket"})
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode("ascii")).digest()).decode("ascii")
        self.send_response(101, "Switching Protocols")
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        sock = self.connection
        entry = (sock, threading.Lock())
        with LOCK:
            SOCKETS.setdefault(client_id, []).append(entry)
        ws_send(client_id, {"type": "status", "data": {"status": {"exec_info": {"queue_remaining": 0}}, "sid": client_id}})
        try:
            ws_read_until_close(sock, entry[1])
        except OSError:
            pass
        finally:
            with LOCK:
                SOCKETS.get(client_id, []).remove(entry)
            self.close_connection = True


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

#!/usr/bin/env python3
"""Stand-in for ComfyUI's main.py, as the supervisor sees it. Tests copy this
file (and the empty "comfy" package) into fixture folders and start it the
way the program starts ComfyUI; api_server.py and upload_receiver.py go
beside it.

Honours --listen, --port, --enable-cors-header (echoed as
Access-Control-Allow-Origin), --cpu, --use-flash-attention,
--extra-model-paths-config, --input-directory and --output-directory.
Serves the routes and the WebSocket of api_server.py (copied beside this
file) through its handler, with these differences: GET /system_stats names
the Python version and "version" below as comfyui_version (read at each
request, so a test can change it), GET /queue follows "queue" below when it is set, and
POST /free appends its body to "standin-free.json" and answers 200 or the
chosen status. The node catalogue also lists the classes of the packs in
"custom_nodes" (each folder's NODE_CLASS_MAPPINGS, read at start as ComfyUI
does).

"standin.json" beside this file sets its behaviour (every key optional):
  "delay_ms":     wait this long before listening
  "never_listen": true to never listen (runs until killed)
  "lines":        texts to print on standard output first
  "invalid_utf8": true to print one line of bytes that are not UTF-8 first
  "line_count":   then print this many numbered lines "line N"
  "exit_code":    after printing, exit with this code instead of serving
  "free_status":  the status POST /free answers (default 200)
  "quick_test":   how "--quick-test-for-ci" ends: "ok" (exit 0, the default),
                  "unknown" (argparse refuses it as unrecognized) or
                  "traceback" (a traceback on standard error, exit 1)
  "reuse_port":   true to share the port (SO_REUSEPORT) with a test's own
                  listener
  "version":      the comfyui_version /system_stats reports (default "0.3.40")
  "state":        merged into api_server.py's STATE at start (what its
                  "/__state" control sets, kept across restarts)
  "queue":        what GET /queue answers, read at each request: an object
                  {"status": N, "body": <any JSON>, "raw": "<text>"}; by
                  default 200 with empty "queue_running" and "queue_pending"

At start it writes "standin-record.json" beside this file: its argv, working
folder, process id and the environment variables the supervisor sets.
"""
import argparse
import importlib.util
import json
import os
import socket
import sys
import time
from http.server import ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
# Fixture folders are often git checkouts: leave no __pycache__ in them.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import api_server  # noqa: E402
RECORDED_ENV = ["TQDM_DISABLE", "PYTHONUNBUFFERED", "PYTHONIOENCODING", "PYTHONUTF8",
                "CUDA_VISIBLE_DEVICES", "CUDA_DEVICE_ORDER", "HIP_VISIBLE_DEVICES",
                "ROCR_VISIBLE_DEVICES", "ONEAPI_DEVICE_SELECTOR"]


def load_plan():
    try:
        with open(os.path.join(HERE, "standin.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return {}


def write_record():
    record = {"argv": sys.argv, "cwd": os.getcwd(), "executable": sys.executable, "pid": os.getpid(),
              "env": {name: os.environ[name] for name in RECORDED_ENV if name in os.environ}}
    with open(os.path.join(HERE, "standin-record.json"), "w", encoding="utf-8") as handle:
        json.dump(record, handle)


def node_info(cls):
    """A node class as /object_info describes it."""
    try:
        inputs = cls.INPUT_TYPES() if hasattr(cls, "INPUT_TYPES") else {"required": {}}
    except Exception:  # a pack's own fault: list the class without inputs
        inputs = {"required": {}}
    outputs = list(getattr(cls, "RETURN_TYPES", ()))
    return {"input": inputs, "output": outputs, "output_name": list(getattr(cls, "RETURN_NAMES", outputs))}


def load_custom_nodes():
    """The node classes of every pack in "custom_nodes", by class name."""
    folder = os.path.join(HERE, "custom_nodes")
    nodes = {}
    if not os.path.isdir(folder):
        return nodes
    for name in sorted(os.listdir(folder)):
        init = os.path.join(folder, name, "__init__.py")
        if name.startswith(".") or not os.path.isfile(init):
            continue
        try:
            spec = importlib.util.spec_from_file_location("custom_nodes." + name, init,
                                                          submodule_search_locations=[os.path.dirname(init)])
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
        except Exception as error:
            print("Cannot import %s module for custom nodes: %s" % (os.path.join(folder, name), error), flush=True)
            continue
        for class_name, cls in (getattr(module, "NODE_CLASS_MAPPINGS", None) or {}).items():
            nodes[class_name] = node_info(cls)
    return nodes


def make_handler(cors_origin, free_status):
    class Handler(api_server.Handler):
        def answer(self, status, value, content_type="application/json"):
            body = value if isinstance(value, bytes) else json.dumps(value).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            if cors_origin:
                self.send_header("Access-Control-Allow-Origin", cors_origin)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def answer_queue(self, queue):
            if "raw" in queue:
                body = queue["raw"].encode("utf-8")
                self.send_response(int(queue.get("status", 200)))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            self.answer(int(queue.get("status", 200)),
                        queue.get("body", {"queue_running": [], "queue_pending": []}))

        def do_GET(self):
            path = api_server.api_alias(self.path.split("?")[0])
            if path == "/system_stats":
                self.record()
                version = load_plan().get("version", "0.3.40")
                return self.answer(200, {"system": {"os": "posix", "python_version": sys.version,
                                                    "comfyui_version": version},
                                         "devices": api_server.STATE["devices"]})
            queue = load_plan().get("queue")
            if path == "/queue" and queue is not None:
                self.record()
                return self.answer_queue(queue)
            super().do_GET()

        def do_POST(self):
            if api_server.api_alias(self.path.split("?")[0]) != "/free":
                return super().do_POST()
            body = self.read_body()
            self.record(body)
            name = os.path.join(HERE, "standin-free.json")
            try:
                with open(name, encoding="utf-8") as handle:
                    seen = json.load(handle)
            except (OSError, ValueError):
                seen = []
            seen.append(body.decode("utf-8", "replace"))
            with open(name, "w", encoding="utf-8") as handle:
                json.dump(seen, handle)
            self.answer(free_status, {})

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8188)
    parser.add_argument("--enable-cors-header", default=None)
    parser.add_argument("--cpu", action="store_true")
    parser.add_argument("--use-flash-attention", action="store_true")
    parser.add_argument("--extra-model-paths-config", action="append", default=[])
    parser.add_argument("--input-directory", default=None)
    parser.add_argument("--output-directory", default=None)
    plan = load_plan()
    quick_test = plan.get("quick_test", "ok")
    if quick_test != "unknown":
        parser.add_argument("--quick-test-for-ci", action="store_true")
    args = parser.parse_args()
    write_record()
    if getattr(args, "quick_test_for_ci", False):
        if quick_test == "traceback":
            sys.stderr.write("Traceback (most recent call last):\n  File \"main.py\", line 1, in <module>\n"
                             "RuntimeError: Found no NVIDIA driver on your system.\n")
            return 1
        print("Quick test passed" + (" on the processor" if args.cpu else ""), flush=True)
        return 0
    out = sys.stdout.buffer
    for line in plan.get("lines", []):
        out.write(line.encode("utf-8") + b"\n")
    if plan.get("invalid_utf8"):
        out.write(b"bad \xff\xfe bytes \xc3\x28 here\n")
    for number in range(1, int(plan.get("line_count", 0)) + 1):
        out.write(b"line %d\n" % number)
    out.flush()
    if "exit_code" in plan:
        return int(plan["exit_code"])
    if plan.get("never_listen"):
        while True:
            time.sleep(3600)
    time.sleep(plan.get("delay_ms", 0) / 1000.0)
    api_server.STATE.update(plan.get("state") or {})
    api_server.EXTRA_NODES.update(load_custom_nodes())
    output = args.output_directory or os.path.join(HERE, "output")
    api_server.OUTPUT["folders"] = {"output": output,
                                    "input": args.input_directory or os.path.join(HERE, "input"),
                                    "temp": os.path.join(HERE, "temp")}
    existing = [n for n in os.listdir(output) if n.startswith("ComfyUI_")] if os.path.isdir(output) else []
    api_server.OUTPUT["counter"] = len(existing)
    server = ThreadingHTTPServer((args.listen, args.port),
                                 make_handler(args.enable_cors_header, int(plan.get("free_status", 200))),
                                 bind_and_activate=False)
    if plan.get("reuse_port"):
        server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    server.server_bind()
    server.server_activate()
    server.daemon_threads = True
    print("To see the GUI go to: http://%s:%d" % (args.listen, args.port), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

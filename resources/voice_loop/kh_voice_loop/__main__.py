import argparse
import hmac
import json
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import __version__

EXIT_BAD_ENVIRONMENT = 2
EXIT_MODEL_MISSING = 3
EXIT_PORT_IN_USE = 4


def emit(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def fatal(code, message, exit_code):
    emit({"event": "fatal", "code": code, "message": message})
    sys.exit(exit_code)


def models_present(folder):
    if not os.path.isdir(folder):
        return False
    for _root, _dirs, files in os.walk(folder):
        if files:
            return True
    return False


def make_handler(token):
    expected = ("Bearer " + token).encode("ascii")

    class Handler(BaseHTTPRequestHandler):
        server_version = "kh_voice_loop/" + __version__
        protocol_version = "HTTP/1.1"

        # Requests are not logged: they may carry what the user said.
        def log_message(self, *args):
            pass

        def authorized(self):
            given = self.headers.get("Authorization", "").encode("latin-1", "replace")
            return hmac.compare_digest(given, expected)

        def reply(self, status, payload):
            body = json.dumps(payload).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def handle_any(self):
            # Every request, WebSocket upgrades included, passes the same door.
            if not self.authorized():
                self.reply(401, {"error": "unauthorized"})
                return
            if self.command == "GET" and self.path == "/health":
                self.reply(200, {"ok": True, "version": __version__})
                return
            self.reply(404, {"error": "not found"})

        do_GET = handle_any
        do_POST = handle_any
        do_PUT = handle_any
        do_DELETE = handle_any

    return Handler


def main():
    parser = argparse.ArgumentParser(prog="kh_voice_loop")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--models-dir", required=True)
    args = parser.parse_args()

    token = os.environ.get("KH_VOICE_TOKEN", "")
    if not re.fullmatch(r"[0-9a-f]{64}", token):
        fatal("bad_environment", "The voice loop was started without a valid token.", EXIT_BAD_ENVIRONMENT)
    if not models_present(args.models_dir):
        fatal("model_missing", "The voice models are missing from the models folder.", EXIT_MODEL_MISSING)
    try:
        server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(token))
    except OSError:
        fatal("port_in_use", "The voice loop could not open its local port.", EXIT_PORT_IN_USE)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    emit({"event": "listening", "port": server.server_address[1]})
    emit({"event": "ready"})

    # Closing standard input is the request to leave.
    while sys.stdin.buffer.read(4096):
        pass
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())

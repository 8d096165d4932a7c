#!/usr/bin/env python3
"""Stand-in for a local model server's probe path (Ollama "/api/tags",
ComfyUI "/system_stats", LM Studio "/v1/models").

  server.py --status N   answers every GET with status N and a small JSON body
  server.py --silent     accepts connections and never answers
  server.py --port N     listens on port N (tests in a private network
                         namespace use LM Studio's fixed port)

Prints "listening on PORT" once ready (port 0 = any free loopback port).
"""
import argparse
import http.server
import socket
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    if args.silent:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.1", args.port))
        sock.listen(16)
        print("listening on %d" % sock.getsockname()[1], flush=True)
        held = []
        while True:
            conn, _ = sock.accept()
            held.append(conn)  # never answered, never closed

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = b'{"ok":true}'
            self.send_response(args.status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("listening on %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    main()

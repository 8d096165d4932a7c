#!/usr/bin/env python3
"""Stand-in for cloudflared's quick tunnel, for tests.

Run as `cloudflared tunnel --url http://127.0.0.1:<port>` (through the
launcher, which the tests place as the program). Settings come from the
environment:
  KH_CLOUDFLARED_MODE    "tunnel" (default) or "silent" (prints a banner
                         without any URL and waits to be killed)
  KH_CLOUDFLARED_NAME    the public host name (velto-test-1.trycloudflare.com)
  KH_CLOUDFLARED_CERT / KH_CLOUDFLARED_KEY
                         the certificate the public side serves (TLS)
  KH_CLOUDFLARED_PEER    the address sent as cf-connecting-ip (203.0.113.7)
  KH_CLOUDFLARED_ARGS    a file the stand-in writes its arguments to
  KH_CLOUDFLARED_PORT    the loopback port of the public side (default: any)
  KH_CLOUDFLARED_LOG     a file that gets "<method> <path> <status>" for
                         every forwarded request

In tunnel mode it serves the public name on a loopback TLS port and forwards
every request to the --url address, as cloudflared's edge would, adding
cf-connecting-ip. The quick-tunnel banner goes to standard error, the URL
between "|" characters; since the test cannot own port 443 the URL names the
loopback port it listens on.
"""
import http.client
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def say(line):
    sys.stderr.buffer.write(line + b"\n")
    sys.stderr.buffer.flush()


def stamp():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()).encode()


class Forwarder(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    target = ("127.0.0.1", 80)
    peer = "203.0.113.7"

    def log_message(self, *args):
        pass

    def forward(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("connection", "content-length")}
        headers["cf-connecting-ip"] = self.peer
        upstream = http.client.HTTPConnection(*self.target, timeout=30)
        try:
            upstream.request(self.command, self.path, body=body, headers=headers)
            answer = upstream.getresponse()
            data = answer.read()
        except OSError as error:
            self.send_error(502, str(error))
            return
        finally:
            upstream.close()
        if os.environ.get("KH_CLOUDFLARED_LOG"):
            with open(os.environ["KH_CLOUDFLARED_LOG"], "a") as log:
                log.write("%s %s %d\n" % (self.command, self.path, answer.status))
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in ("connection", "content-length", "transfer-encoding"):
                self.send_header(name, value)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = do_DELETE = forward


def main():
    args = sys.argv[1:]
    if os.environ.get("KH_CLOUDFLARED_ARGS"):
        with open(os.environ["KH_CLOUDFLARED_ARGS"], "w") as out:
            out.write("\n".join(args))
    if len(args) != 3 or args[0] != "tunnel" or args[1] != "--url":
        say(b"cloudflared stand-in: expected `tunnel --url <address>`")
        return 2
    address = args[2].split("://", 1)[-1]
    host, _, port = address.partition(":")
    name = os.environ.get("KH_CLOUDFLARED_NAME", "velto-test-1.trycloudflare.com").encode()

    say(stamp() + b" INF Thank you for trying Cloudflare Tunnel. Read more at https://developers.cloudflare.com/")
    say(stamp() + b" INF Requesting new quick Tunnel on trycloudflare.com...")
    # A line that is not UTF-8 must not end the reader.
    say(stamp() + b" INF edge \xff\xfe answered")
    if os.environ.get("KH_CLOUDFLARED_MODE", "tunnel") == "silent":
        while True:
            time.sleep(60)

    Forwarder.target = (host, int(port))
    Forwarder.peer = os.environ.get("KH_CLOUDFLARED_PEER", "203.0.113.7")
    server = ThreadingHTTPServer(("127.0.0.1", int(os.environ.get("KH_CLOUDFLARED_PORT", "0"))), Forwarder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.environ["KH_CLOUDFLARED_CERT"], os.environ["KH_CLOUDFLARED_KEY"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    public = b"https://" + name + b":" + str(server.server_address[1]).encode()
    box = b"+" + b"-" * 92 + b"+"
    say(stamp() + b" INF " + box)
    say(stamp() + b" INF |  Your quick Tunnel has been created! Visit it at (it may take some time to be reachable):  |")
    say(stamp() + b" INF |  " + public + b"  |")
    say(stamp() + b" INF " + box)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())

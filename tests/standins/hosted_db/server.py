#!/usr/bin/env python3
"""Stand-in for the maker's hosted database: the RPC endpoint of the usage
ping and the auth service that keeps the cloud session.

RPC: every POST outside /auth/ is answered with --status (default 204).

Auth (PKCE):
  GET  /auth/v1/authorize?provider&redirect_to&code_challenge&code_challenge_method=s256
       302 to redirect_to with ?code=<one-time code>; with --auth-error (or the
       environment HOSTED_DB_AUTH_ERROR) it redirects with
       ?error=<value>&error_description=<--auth-error-description> instead.
  POST /auth/v1/token?grant_type=pkce           {auth_code, code_verifier}
  POST /auth/v1/token?grant_type=refresh_token  {refresh_token}
       200 {access_token, refresh_token, token_type, expires_in, expires_at, user};
       400 {error: "invalid_grant", error_description} for a wrong verifier,
       an unknown or reused code, or an unknown or already used refresh token.
  Sessions last --access-ttl seconds (default 3600). A missing or wrong
  "apikey" header (when --apikey is given) is answered 401.
  GET  /auth/v1/user                             the user of the bearer access token
       (401 {error: "invalid_token"} for an unknown one).

Tables (read as the bearer token's user):
  GET  /rest/v1/client_sync?select=user_id,memories&user_id=eq.<id>
       the rows of the JSON file --client-sync (read on every request:
       {"<user id>": [memories...]}) whose user id is <id> and the token's
       user; [] when there is none.

--user-id fixes the id of the one user (default "user-" + 8 random hex digits).

Every request is reported on standard output as one line:
"request " + JSON {"method", "path", "headers", "body"}.
Prints "listening on PORT" once ready.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import threading
import time
import urllib.parse


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode("ascii", "replace")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--status", type=int, default=204)
    parser.add_argument("--access-ttl", type=int, default=3600)
    parser.add_argument("--apikey", default="")
    parser.add_argument("--auth-error", default=os.environ.get("HOSTED_DB_AUTH_ERROR", ""))
    parser.add_argument("--auth-error-description",
                        default=os.environ.get("HOSTED_DB_AUTH_ERROR_DESCRIPTION", ""))
    parser.add_argument("--email", default="ada@example.test")
    parser.add_argument("--user-id", default="")
    parser.add_argument("--client-sync", default="")
    args = parser.parse_args()

    lock = threading.Lock()
    codes = {}           # code -> (challenge, user)
    refresh_tokens = {}  # refresh token -> user
    access_tokens = {}   # access token -> user
    user = {"id": args.user_id or "user-" + secrets.token_hex(4), "email": args.email}

    def issue(for_user):
        refresh = "rt-" + secrets.token_urlsafe(12)
        refresh_tokens[refresh] = for_user
        access = "at-" + secrets.token_urlsafe(12)
        access_tokens[access] = for_user
        return {
            "access_token": access,
            "refresh_token": refresh,
            "token_type": "bearer",
            "expires_in": args.access_ttl,
            "expires_at": int(time.time()) + args.access_ttl,
            "user": for_user,
        }

    class Handler(http.server.BaseHTTPRequestHandler):
        def report(self, body):
            record = {"method": self.command, "path": self.path,
                      "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
            print("request " + json.dumps(record), flush=True)

        def answer_json(self, status, value):
            data = json.dumps(value).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def token_user(self):
            auth = self.headers.get("Authorization", "")
            token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
            with lock:
                return access_tokens.get(token)

        def client_sync_rows(self, query):
            owner = self.token_user()
            if owner is None:
                return self.answer_json(401, {"message": "JWT expired or invalid", "code": "PGRST301"})
            wanted = query.get("user_id", "")
            rows = []
            if wanted == "eq." + owner["id"] and args.client_sync and os.path.exists(args.client_sync):
                with open(args.client_sync, encoding="utf-8") as handle:
                    table = json.load(handle)
                if owner["id"] in table:
                    rows.append({"user_id": owner["id"], "memories": table[owner["id"]]})
            return self.answer_json(200, rows)

        def do_GET(self):
            self.report("")
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/auth/v1/user":
                owner = self.token_user()
                if owner is None:
                    return self.answer_json(401, {"error": "invalid_token"})
                return self.answer_json(200, owner)
            if url.path == "/rest/v1/client_sync":
                return self.client_sync_rows(dict(urllib.parse.parse_qsl(url.query)))
            if url.path != "/auth/v1/authorize":
                return self.answer_json(404, {"error": "not_found"})
            query = dict(urllib.parse.parse_qsl(url.query))
            redirect = query.get("redirect_to", "")
            challenge = query.get("code_challenge", "")
            if not redirect or not challenge or query.get("code_challenge_method", "").lower() != "s256":
                return self.answer_json(400, {"error": "invalid_request",
                                              "error_description": "PKCE parameters are missing"})
            if args.auth_error:
                params = {"error": args.auth_error}
                if args.auth_error_description:
                    params["error_description"] = args.auth_error_description
            else:
                code = secrets.token_urlsafe(16)
                with lock:
                    codes[code] = (challenge, user)
                params = {"code": code}
            self.send_response(302)
            self.send_header("Location", redirect + "?" + urllib.parse.urlencode(params))
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            self.report(body)
            url = urllib.parse.urlsplit(self.path)
            if not url.path.startswith("/auth/"):
                self.send_response(args.status)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if args.apikey and self.headers.get("apikey", "") != args.apikey:
                return self.answer_json(401, {"error": "invalid_apikey"})
            if url.path != "/auth/v1/token":
                return self.answer_json(404, {"error": "not_found"})
            try:
                fields = json.loads(body or "{}")
            except ValueError:
                fields = {}
            grant = dict(urllib.parse.parse_qsl(url.query)).get("grant_type", "")
            with lock:
                if grant == "pkce":
                    entry = codes.pop(str(fields.get("auth_code", "")), None)
                    if entry is None:
                        return self.answer_json(400, {"error": "invalid_grant",
                                                      "error_description": "The sign-in code is unknown or was used."})
                    if challenge_of(str(fields.get("code_verifier", ""))) != entry[0]:
                        return self.answer_json(400, {"error": "invalid_grant",
                                                      "error_description": "The code verifier does not match."})
                    return self.answer_json(200, issue(entry[1]))
                if grant == "refresh_token":
                    owner = refresh_tokens.pop(str(fields.get("refresh_token", "")), None)
                    if owner is None:
                        return self.answer_json(400, {"error": "invalid_grant",
                                                      "error_description": "The refresh token is unknown or was used."})
                    return self.answer_json(200, issue(owner))
            return self.answer_json(400, {"error": "unsupported_grant_type"})

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("listening on %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    main()

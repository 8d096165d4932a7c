#!/usr/bin/env python3
"""Stand-in for GitHub's public REST API (the read-only calls that need no
sign-in), for tests.

  server.py [--repos FILE] [--rate-limit N] [--rate-status 403|429] [--port N] [--host ADDR]
            [--releases DIR] [--tls-cert FILE --tls-key FILE]

FILE holds {"owner/name": {"description", "language", "default_branch",
"readme" (text, or null for none), "files": ["path", ...], "tags": {"<tag>":
{"commit": "<40 hex>", "annotated": true|false}}, "raw": {"<path after the
repository>": {"status": N, "body": TEXT}}}}; without it a small built-in
project "octo/app" is served. "raw" answers a path exactly as given (for
broken or hostile answers). With --tls-cert the server speaks https.

  GET /repos/{owner}/{name}                     the repository record
  GET /repos/{owner}/{name}/readme              with "accept: application/vnd.github.raw"
                                                the README's text, else its record
                                                (content in base64)
  GET /repos/{owner}/{name}/git/trees/{branch}  {"sha", "tree": [...], "truncated": false};
                                                with ?recursive=1 the files of
                                                folders too, else the top level
  GET /repos/{owner}/{name}/git/ref/tags/{tag}  the tag's ref: {"ref", "object":
                                                {"type": "commit" | "tag", "sha", "url"}}
  GET /repos/{owner}/{name}/git/tags/{sha}      an annotated tag's own record,
                                                whose "object" is the commit

Releases, from DIR (read at every request, so a test may change them):
  GET /repos/{owner}/{name}/releases/tags/{tag}  the bytes of
                        DIR/{owner}/{name}/{tag}/release.json as they are (the
                        release with its "assets": name, size, "digest":
                        "sha256:<hex>"), so a test can serve a broken one
  GET /{owner}/{name}/releases/download/{tag}/{file}
                        302 to the address in DIR/{owner}/{name}/{tag}/{file}.redirect
                        when that exists, else the bytes of
                        DIR/{owner}/{name}/{tag}/{file} (an asset, or a checksum
                        file such as "SHA256SUMS")
With --tls-cert and --tls-key everything is served over https.

Errors as GitHub gives them:
  404 {"message": "Not Found", "documentation_url": ...}
                        an unknown repository, branch or path, or no README
  403 (or 429 with --rate-status 429) {"message": "API rate limit exceeded ..."}
                        with "x-ratelimit-remaining: 0", for every request after
                        the first N (--rate-limit)

Answers carry "access-control-allow-origin: *" and the rate headers.
Every request (method, path, query, headers with lower-case names) is
recorded; GET /__log answers the list. Prints "listening on HOST:PORT" once ready.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import ssl
import threading
import urllib.parse

DOCS = "https://docs.github.com/rest"
REPOS = {
    "octo/app": {
        "description": "A tiny app for tests",
        "language": "TypeScript",
        "default_branch": "main",
        "readme": "# octo/app\n\nA tiny app that says hello.\n",
        "files": ["README.md", "package.json", "src/index.ts", "src/hello/hello.ts"],
    },
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repos", default="")
    parser.add_argument("--rate-limit", type=int, default=-1)
    parser.add_argument("--rate-status", type=int, choices=(403, 429), default=403)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--releases", default="")
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    args = parser.parse_args()
    repos = REPOS
    if args.repos:
        with open(args.repos, encoding="utf-8") as f:
            repos = json.load(f)
    log = []
    lock = threading.Lock()
    used = [0]
    limit = 60 if args.rate_limit < 0 else args.rate_limit

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            parts = urllib.parse.urlsplit(self.path)
            if parts.path == "/__log":
                with lock:
                    self.answer(200, list(log))
                return
            with lock:
                log.append({"method": "GET", "path": parts.path, "query": parts.query,
                            "headers": {k.lower(): v for k, v in self.headers.items()}})
                used[0] += 1
                limited = 0 <= args.rate_limit < used[0]
            if limited:
                self.answer(args.rate_status, {
                    "message": "API rate limit exceeded for 127.0.0.1. (But here's the good news: "
                               "Authenticated requests get a higher rate limit.)",
                    "documentation_url": DOCS})
                return
            segments = [urllib.parse.unquote(s) for s in parts.path.split("/") if s]
            if args.releases and self.release_file(segments):
                return
            if len(segments) < 3 or segments[0] != "repos":
                return self.not_found()
            full = f"{segments[1]}/{segments[2]}"
            repo = repos.get(full)
            if repo is None:
                return self.not_found()
            rest = segments[3:]
            branch = repo.get("default_branch", "main")
            raw = repo.get("raw", {}).get("/".join(rest))
            if raw is not None:
                self.answer(raw.get("status", 200), raw.get("body", ""))
                return
            if rest[:3] == ["git", "ref", "tags"] and len(rest) > 3:
                return self.tag_answer(tag_ref(full, repo, "/".join(rest[3:])))
            if len(rest) == 3 and rest[:2] == ["git", "tags"]:
                return self.tag_answer(tag_object(full, repo, rest[2]))
            if not rest:
                owner, name = full.split("/")
                self.answer(200, {
                    "id": 1, "name": name, "full_name": full, "owner": {"login": owner},
                    "private": False, "description": repo.get("description"),
                    "language": repo.get("language"), "default_branch": branch,
                    "html_url": f"https://github.com/{full}"})
            elif rest == ["readme"]:
                readme = repo.get("readme")
                if readme is None:
                    return self.not_found()
                if "application/vnd.github.raw" in (self.headers.get("accept") or ""):
                    self.answer(200, readme, "text/plain; charset=utf-8")
                else:
                    self.answer(200, {"name": "README.md", "path": "README.md", "encoding": "base64",
                                      "content": base64.b64encode(readme.encode()).decode()})
            elif len(rest) == 3 and rest[:2] == ["git", "trees"]:
                if rest[2] != branch:
                    return self.not_found()
                recursive = urllib.parse.parse_qs(parts.query).get("recursive", ["0"])[0] not in ("", "0", "false")
                self.answer(200, {"sha": "0" * 40, "tree": tree(repo.get("files", []), recursive), "truncated": False})
            else:
                self.not_found()

        def tag_answer(self, record):
            if record is None:
                return self.not_found()
            self.answer(200, record)

        def release_file(self, segments):
            """Answers a release route from --releases; False when it is not one."""
            if len(segments) == 6 and segments[0] == "repos" and segments[3:5] == ["releases", "tags"]:
                path = [segments[1], segments[2], segments[5], "release.json"]
                kind = "application/json; charset=utf-8"
            elif len(segments) == 6 and segments[2:4] == ["releases", "download"]:
                path = [segments[0], segments[1], segments[4], segments[5]]
                kind = "application/octet-stream"
            else:
                return False
            if any(part in ("", ".", "..") or "/" in part for part in path):
                self.not_found()
                return True
            file = os.path.join(args.releases, *path)
            if os.path.isfile(file + ".redirect"):
                with open(file + ".redirect", encoding="utf-8") as f:
                    target = f.read().strip()
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return True
            if not os.path.isfile(file):
                self.not_found()
                return True
            with open(file, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return True

        def not_found(self):
            self.answer(404, {"message": "Not Found", "documentation_url": DOCS})

        def answer(self, status, value, kind="application/json; charset=utf-8"):
            data = value.encode() if isinstance(value, str) else json.dumps(value).encode()
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("x-ratelimit-limit", str(limit))
            self.send_header("x-ratelimit-remaining", str(max(0, limit - used[0])))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"listening on {args.host}:{server.server_address[1]}", flush=True)
    server.serve_forever()


def tag_sha(name):
    """The id of an annotated tag's own object (any 40 hex digits do here)."""
    return hashlib.sha1(("tag " + name).encode()).hexdigest()


def tag_ref(full, repo, name):
    """GitHub's record of refs/tags/<name>, or None for an unknown tag."""
    tag = repo.get("tags", {}).get(name)
    if tag is None:
        return None
    api = f"https://api.github.com/repos/{full}/git"
    if tag.get("annotated"):
        pointed = {"sha": tag_sha(name), "type": "tag", "url": f"{api}/tags/{tag_sha(name)}"}
    else:
        pointed = {"sha": tag["commit"], "type": "commit", "url": f"{api}/commits/{tag['commit']}"}
    return {"ref": f"refs/tags/{name}", "node_id": "REF_" + name, "url": f"{api}/refs/tags/{name}",
            "object": pointed}


def tag_object(full, repo, sha):
    """GitHub's record of an annotated tag object, or None."""
    for name, tag in repo.get("tags", {}).items():
        if tag.get("annotated") and tag_sha(name) == sha:
            api = f"https://api.github.com/repos/{full}/git"
            return {"node_id": "TAG_" + name, "sha": sha, "url": f"{api}/tags/{sha}", "tag": name,
                    "message": name + "\n",
                    "tagger": {"name": "t", "email": "t@t", "date": "2026-01-01T00:00:00Z"},
                    "object": {"sha": tag["commit"], "type": "commit", "url": f"{api}/commits/{tag['commit']}"},
                    "verification": {"verified": False, "reason": "unsigned", "signature": None, "payload": None}}
    return None


def tree(files, recursive):
    """GitHub's tree entries: the files ("blob") and the folders ("tree") they sit in."""
    entries = {}
    for path in files:
        parts = path.split("/")
        for depth in range(1, len(parts)):
            entries.setdefault("/".join(parts[:depth]), "tree")
        entries[path] = "blob"
    shown = sorted(entries.items()) if recursive else sorted((p, t) for p, t in entries.items() if "/" not in p)
    return [{"path": p, "mode": "040000" if t == "tree" else "100644", "type": t, "sha": "0" * 40} for p, t in shown]


if __name__ == "__main__":
    main()

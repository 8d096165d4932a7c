#!/usr/bin/env python3
"""Stand-in for Semantic Scholar's Graph API paper search, for tests.

  server.py [--papers FILE] [--rate-limit N] [--api-key KEY] [--port N] [--host ADDR]

GET /graph/v1/paper/search?query=Q&limit=L&fields=F answers
{"total", "offset": 0, "next"?, "data": [paper, ...]}: the papers whose title
or abstract holds every word of Q (case ignored), at most L (default 10, at
most 100), each with "paperId" and only the fields named in F. The papers come
from FILE (a JSON list) or a small built-in set.

Errors as the service gives them:
  404 {"error": "Not found"}       any other path
  400 {"error": "..."}             a search without a query
  403 {"message": "Forbidden"}     an "x-api-key" other than --api-key
  429 {"message": "Too Many Requests", "code": "429"}
                                   every search after the first N (--rate-limit)

Every request (method, path, query, headers with lower-case names) is
recorded; GET /__log answers the list. Prints "listening on PORT" once ready.
"""
import argparse
import http.server
import json
import threading
import urllib.parse

PAPERS = [
    {
        "paperId": "p-sleep-1",
        "title": "Sleep and memory consolidation",
        "year": 2013,
        "venue": "Neuron",
        "citationCount": 2100,
        "abstract": "Sleep supports the consolidation of memory. We review how slow waves and spindles replay what was learned.",
        "url": "https://www.semanticscholar.org/paper/p-sleep-1",
        "openAccessPdf": {"url": "https://papers.example/sleep-memory.pdf"},
        "authors": [{"authorId": "a1", "name": "Ada Rasch"}, {"authorId": "a2", "name": "Jan Born"}],
    },
    {
        "paperId": "p-sleep-2",
        "title": "Memory replay during sleep in rodents",
        "year": 2019,
        "venue": "",
        "citationCount": 140,
        "abstract": "Hippocampal replay during sleep predicts later memory.",
        "url": "javascript:alert(1)",
        "openAccessPdf": None,
        "authors": [{"authorId": "a3", "name": "Lee Wong"}],
    },
    {
        "paperId": "p-vents-1",
        "title": "Life at deep sea vents",
        "year": 2008,
        "venue": "Nature Reviews Microbiology",
        "citationCount": 900,
        "abstract": "Hydrothermal vents host communities fed by chemosynthesis.",
        "url": "https://www.semanticscholar.org/paper/p-vents-1",
        "openAccessPdf": None,
        "authors": [{"authorId": "a4", "name": "Mia Sol"}],
    },
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--papers", default="")
    parser.add_argument("--rate-limit", type=int, default=-1)
    parser.add_argument("--api-key", default="")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    papers = PAPERS
    if args.papers:
        with open(args.papers, encoding="utf-8") as f:
            papers = json.load(f)
    log = []
    lock = threading.Lock()
    searches = [0]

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
            if parts.path != "/graph/v1/paper/search":
                self.answer(404, {"error": "Not found"})
                return
            key = self.headers.get("x-api-key")
            if key is not None and key != args.api_key:
                self.answer(403, {"message": "Forbidden"})
                return
            with lock:
                searches[0] += 1
                busy = 0 <= args.rate_limit < searches[0]
            if busy:
                self.answer(429, {"message": "Too Many Requests", "code": "429"})
                return
            query = urllib.parse.parse_qs(parts.query)
            words = (query.get("query") or [""])[0].lower().split()
            if not words:
                self.answer(400, {"error": "Missing required parameter: 'query'"})
                return
            try:
                limit = max(1, min(100, int((query.get("limit") or ["10"])[0])))
            except ValueError:
                self.answer(400, {"error": "Invalid limit"})
                return
            fields = [f for f in (query.get("fields") or ["title"])[0].split(",") if f]
            found = [p for p in papers if all(w in f"{p.get('title', '')} {p.get('abstract', '')}".lower() for w in words)]
            data = [{"paperId": p["paperId"], **{f: p.get(f) for f in fields if f != "paperId"}} for p in found[:limit]]
            body = {"total": len(found), "offset": 0, "data": data}
            if len(found) > limit:
                body["next"] = limit
            self.answer(200, body)

        def answer(self, status, value):
            data = json.dumps(value).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
    print(f"listening on {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

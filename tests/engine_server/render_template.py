#!/usr/bin/python3
"""Renders a chat template with Debian's python3-jinja2 the way chat templates
are rendered by their authors' tooling (trim_blocks, lstrip_blocks, loop
controls, tojson keeping key order and non-ASCII, raise_exception), as the
oracle for the engine's own template interpreter.

Reads {"template": text, "variables": {...}} on standard input and prints
{"text": rendered} or {"error": message}.
"""
import json
import sys

import jinja2
from jinja2.ext import loopcontrols


class TemplateError(Exception):
    pass


def raise_exception(message):
    raise TemplateError(message)


def tojson(value, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(value, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def main():
    request = json.load(sys.stdin)
    env = jinja2.Environment(trim_blocks=True, lstrip_blocks=True, extensions=[loopcontrols])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    try:
        text = env.from_string(request["template"]).render(**request["variables"])
        print(json.dumps({"text": text}))
    except TemplateError as error:
        print(json.dumps({"error": str(error)}))


if __name__ == "__main__":
    main()

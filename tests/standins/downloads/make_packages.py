#!/usr/bin/env python3
"""Writes the stand-in installer packages of this machine into a folder.

usage: make_packages.py OUT_FOLDER

  ollama-linux-amd64.tgz   bin/ollama (its "serve" runs the Ollama stand-in on
                           127.0.0.1:11434) and 1.2 MB of random padding, so
                           the archive passes the installer size floor
  desktop-app.AppImage     a shell script that makes ~/.lmstudio/bin/lms (a
                           link to the `lms` stand-in) and exits at once,
                           padded past the size floor
  small.bin                100 bytes
Each file's SHA-256 and size are printed as one JSON object.
"""
import hashlib
import io
import json
import os
import sys
import tarfile

STANDINS = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
PADDING = 1_200_000


def add_file(archive, name, data, mode):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    archive.addfile(info, io.BytesIO(data))


def ollama_archive(path):
    launcher = ("#!/bin/sh\n"
                "[ \"$1\" = serve ] || exit 0\n"
                "exec /usr/bin/python3 %s --host 127.0.0.1 --port 11434\n"
                % os.path.join(STANDINS, "ollama", "server.py")).encode()
    with tarfile.open(path, "w:gz") as archive:
        add_file(archive, "bin/ollama", launcher, 0o755)
        add_file(archive, "lib/ollama/padding.bin", os.urandom(PADDING), 0o644)


def app_image(path):
    # The folder appears whole (one rename), as the job waits for it.
    script = ("#!/bin/sh\n"
              "[ -e \"$HOME/.lmstudio\" ] && exit 0\n"
              "staging=\"$HOME/.lmstudio-setup-$$\"\n"
              "mkdir -p \"$staging/bin\"\n"
              "ln -sf %s \"$staging/bin/lms\"\n"
              "mv \"$staging\" \"$HOME/.lmstudio\"\n"
              "exit 0\n" % os.path.join(STANDINS, "lms", "lms")).encode()
    padding = b"".join(b"# " + os.urandom(30).hex().encode() + b"\n" for _ in range(PADDING // 60 + 1))
    with open(path, "wb") as handle:
        handle.write(script + padding)
    os.chmod(path, 0o755)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ollama_archive(os.path.join(out, "ollama-linux-amd64.tgz"))
    app_image(os.path.join(out, "desktop-app.AppImage"))
    with open(os.path.join(out, "small.bin"), "wb") as handle:
        handle.write(b"s" * 100)
    facts = {}
    for name in sorted(os.listdir(out)):
        with open(os.path.join(out, name), "rb") as handle:
            data = handle.read()
        facts[name] = {"sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}
    print(json.dumps(facts))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes small real wheels for tests.

Usage: make_wheels.py OUTDIR SPEC...
SPEC is NAME==VERSION[:SIZE]: a wheel NAME-VERSION-py3-none-any.whl whose
module NAME sets __version__ = VERSION, padded with SIZE bytes of random data
(so the wheel does not compress below that size).
SPEC NAME==VERSION@FOLDER packs every package folder inside FOLDER instead
(a stand-in's source, such as tests/standins/piper for "piper-tts"); a
"standin.json" there is packed with it, so a test can stage a stand-in with
its behaviour.
"""
import base64
import hashlib
import os
import sys
import zipfile


def record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def package_files(folder):
    files = {}
    for root, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in names:
            if (name.startswith("standin") and name != "standin.json") or name.endswith(".pyc"):
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as handle:
                files[os.path.relpath(path, folder).replace(os.sep, "/")] = handle.read()
    return files


def make_source_wheel(outdir, spec):
    name_version, _, folder = spec.partition("@")
    name, _, version = name_version.partition("==")
    dist = "%s-%s" % (name.replace("-", "_"), version)
    files = package_files(folder)
    files["%s.dist-info/METADATA" % dist] = ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (name, version)).encode()
    files["%s.dist-info/WHEEL" % dist] = b"Wheel-Version: 1.0\nGenerator: velto-tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    record = "%s.dist-info/RECORD" % dist
    lines = [record_line(path, data) for path, data in files.items()] + ["%s,," % record]
    files[record] = ("\n".join(lines) + "\n").encode()
    path = os.path.join(outdir, "%s-py3-none-any.whl" % dist)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for member, data in files.items():
            archive.writestr(member, data)
    return path


def make_wheel(outdir, spec):
    if "@" in spec:
        return make_source_wheel(outdir, spec)
    name_version, _, size = spec.partition(":")
    name, _, version = name_version.partition("==")
    dist = "%s-%s" % (name, version)
    files = {
        "%s/__init__.py" % name: ("__version__ = %r\n" % version).encode(),
        "%s.dist-info/METADATA" % dist: ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (name, version)).encode(),
        "%s.dist-info/WHEEL" % dist: b"Wheel-Version: 1.0\nGenerator: velto-tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
    }
    if size:
        files["%s/padding.bin" % name] = os.urandom(int(size))
    record = "%s.dist-info/RECORD" % dist
    lines = [record_line(path, data) for path, data in files.items()] + ["%s,," % record]
    files[record] = ("\n".join(lines) + "\n").encode()
    path = os.path.join(outdir, "%s-py3-none-any.whl" % dist)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for member, data in files.items():
            archive.writestr(member, data)
    return path


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for spec in sys.argv[2:]:
        print(make_wheel(outdir, spec))


if __name__ == "__main__":
    main()

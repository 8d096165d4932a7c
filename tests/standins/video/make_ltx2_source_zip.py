#!/usr/bin/env python3
"""Writes the stand-in ltx-2-mlx source archive, laid out as a source host lays
out the archive of one commit: "ltx-2-mlx-<COMMIT>/packages/<package>/" for
ltx-core-mlx and ltx-pipelines-mlx, each a source tree with the stand-in
module beside this script and an in-tree build backend made with the standard
library (pip builds it with no index and no build tools).

usage: make_ltx2_source_zip.py OUT_ZIP COMMIT
"""
import os
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))

PACKAGES = {"ltx-core-mlx": "ltx_core_mlx", "ltx-pipelines-mlx": "ltx_pipelines_mlx"}
VERSION = "0.16.2"

BACKEND = '''import base64
import hashlib
import os
import zipfile

_here = os.path.dirname(os.path.abspath(__file__))
_dist = "%(module)s-%(version)s"


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = {}
    for root, dirs, names in os.walk(os.path.join(_here, "%(module)s")):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in sorted(names):
            if name.endswith(".py"):
                path = os.path.join(root, name)
                with open(path, "rb") as handle:
                    files[os.path.relpath(path, _here).replace(os.sep, "/")] = handle.read()
    files[_dist + ".dist-info/METADATA"] = b"Metadata-Version: 2.1\\nName: %(name)s\\nVersion: %(version)s\\n"
    files[_dist + ".dist-info/WHEEL"] = b"Wheel-Version: 1.0\\nGenerator: velto-tests\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n"
    lines = []
    for path, data in files.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        lines.append("%%s,sha256=%%s,%%d" %% (path, digest, len(data)))
    record = _dist + ".dist-info/RECORD"
    files[record] = ("\\n".join(lines + [record + ",,"]) + "\\n").encode()
    wheel = _dist + "-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w") as archive:
        for path, data in files.items():
            archive.writestr(path, data)
    return wheel
'''

PYPROJECT = '''[project]
name = "%(name)s"
version = "%(version)s"

[build-system]
requires = []
build-backend = "standin_backend"
backend-path = ["."]
'''


def main():
    out, commit = sys.argv[1], sys.argv[2]
    top = "ltx-2-mlx-%s/" % commit
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(top + "README.md", "ltx-2-mlx stand-in\n")
        for name, module in PACKAGES.items():
            values = {"name": name, "module": module, "version": VERSION}
            folder = top + "packages/%s/" % name
            archive.writestr(folder + "pyproject.toml", PYPROJECT % values)
            archive.writestr(folder + "standin_backend.py", BACKEND % values)
            source = os.path.join(here, module)
            for root, dirs, names in os.walk(source):
                dirs[:] = [d for d in dirs if d != "__pycache__"]
                for file_name in sorted(names):
                    if file_name.endswith(".py"):
                        path = os.path.join(root, file_name)
                        archive.write(path, folder + module + "/" + os.path.relpath(path, source).replace(os.sep, "/"))


main()

"""A build backend of the stand-in musubi-tuner source, for tests: it needs
no package from an index, so `pip install -e .` works offline. The editable
wheel holds a .pth file naming the tree's "src" folder."""
import base64
import hashlib
import os
import zipfile

NAME = "musubi_tuner"
VERSION = "0.3.4"
SRC = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def _wheel(directory, files):
    dist_info = "%s-%s.dist-info" % (NAME, VERSION)
    files = dict(files)
    files[dist_info + "/METADATA"] = ("Metadata-Version: 2.1\nName: musubi-tuner\nVersion: %s\n" % VERSION).encode()
    files[dist_info + "/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: standin\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    record = [_record_line(path, data) for path, data in files.items()] + [dist_info + "/RECORD,,"]
    files[dist_info + "/RECORD"] = ("\n".join(record) + "\n").encode()
    name = "%s-%s-py3-none-any.whl" % (NAME, VERSION)
    with zipfile.ZipFile(os.path.join(directory, name), "w") as archive:
        for path, data in files.items():
            archive.writestr(path, data)
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _wheel(wheel_directory, {"musubi_tuner_editable.pth": (SRC + "\n").encode()})


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = {}
    for root, _, names in os.walk(os.path.join(SRC, NAME)):
        for name in names:
            if name.endswith(".pyc"):
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as handle:
                files[os.path.relpath(path, SRC).replace(os.sep, "/")] = handle.read()
    return _wheel(wheel_directory, files)

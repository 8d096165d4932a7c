"""The stand-in ACE-Step source tree's own build backend: a wheel of the
acestep package beside it, made with the standard library.

Environment, for tests:
  MUSIC_STANDIN_BUILD_LOG    a file that gets one line per build, telling
                             whether the environment's own packages were
                             visible (they are not under build isolation)
  MUSIC_STANDIN_BUILD_STALL  a path; while it exists the build waits
"""
import base64
import hashlib
import os
import time
import zipfile

_here = os.path.dirname(os.path.abspath(__file__))
_dist = "ace_step-1.5.0"


def _note_build():
    log = os.environ.get("MUSIC_STANDIN_BUILD_LOG")
    if log:
        try:
            import hatchling  # noqa: F401  (a build tool of the engine's environment)
            visible = True
        except ImportError:
            visible = False
        with open(log, "a") as handle:
            handle.write("build environment_visible=%s\n" % visible)
    stall = os.environ.get("MUSIC_STANDIN_BUILD_STALL")
    while stall and os.path.exists(stall):
        time.sleep(0.1)


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    _note_build()
    files = {}
    package = os.path.join(_here, "acestep")
    for name in sorted(os.listdir(package)):
        if name.endswith(".py"):
            with open(os.path.join(package, name), "rb") as handle:
                files["acestep/" + name] = handle.read()
    files[_dist + ".dist-info/METADATA"] = b"Metadata-Version: 2.1\nName: ace-step\nVersion: 1.5.0\n"
    files[_dist + ".dist-info/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: velto-tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    lines = []
    for path, data in files.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        lines.append("%s,sha256=%s,%d" % (path, digest, len(data)))
    record = _dist + ".dist-info/RECORD"
    files[record] = ("\n".join(lines + [record + ",,"]) + "\n").encode()
    name = _dist + "-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w") as archive:
        for path, data in files.items():
            archive.writestr(path, data)
    return name

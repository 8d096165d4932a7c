"""Stand-in for PyAV's "av" module, as the faster-whisper stand-in opens
files with it: open(path, **options) -> a container whose decode(audio=0)
yields frames with .samples and .sample_rate. It reads WAV files of any
sample width with the standard library.

"standin.json" in this package's folder sets the behaviour:
  "mode": "refuse_keyword" (default)  a call with "metadata_errors" raises
                                      Python's own TypeError for an unknown
                                      keyword; other calls decode
          "refuse_all"                every open raises InvalidDataError
          "other_type_error"          every open raises a TypeError about
                                      something else
Each open is appended to "standin-record.json" (its keywords).
"""
import builtins
import json
import os
import wave

HERE = os.path.dirname(os.path.abspath(__file__))


class InvalidDataError(ValueError):
    pass


def _plan():
    try:
        with builtins.open(os.path.join(HERE, "standin.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return {}


def _record(entry):
    path = os.path.join(HERE, "standin-record.json")
    try:
        with builtins.open(path, encoding="utf-8") as handle:
            calls = json.load(handle)
    except (OSError, ValueError):
        calls = []
    calls.append(entry)
    with builtins.open(path, "w", encoding="utf-8") as handle:
        json.dump(calls, handle)


class _Frame:
    def __init__(self, samples, rate):
        self.samples = samples
        self.sample_rate = rate


class _Container:
    def __init__(self, path):
        with wave.open(path, "rb") as reader:
            self._frames = reader.getnframes()
            self._rate = reader.getframerate()

    def decode(self, audio=0):
        yield _Frame(self._frames, self._rate)


def _open(file, mode="r", format=None, options=None, container_options=None, stream_options=None,
          metadata_encoding="utf-8", timeout=None):
    return _Container(file)


def open(file, *args, **kwargs):  # noqa: A001 - the module's own name for it
    mode = _plan().get("mode", "refuse_keyword")
    _record({"keywords": sorted(kwargs)})
    if mode == "refuse_all":
        raise InvalidDataError("stand-in decoder cannot read %s" % file)
    if mode == "other_type_error":
        raise TypeError("stand-in decoder: unsupported sample layout")
    return _open(file, *args, **kwargs)

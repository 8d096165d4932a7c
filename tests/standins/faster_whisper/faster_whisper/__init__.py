"""Stand-in for the faster-whisper package, as the whisper server script uses
it: WhisperModel(name, device=..., compute_type=...) and
model.transcribe(path_or_samples) -> (segments, info).

A path is opened with av.open(path, metadata_errors="ignore") and decoded
(frames with .samples and .sample_rate); an array is taken as it is. The one
segment's text says what was received: "file samples=N rate=R" or
"array samples=N rate=16000". The language is "en".

"standin.json" in this package's folder sets the behaviour (every key
optional):
  "load_error":   {"type": "FileNotFoundError", "errno": 2, "strerror": "...",
                   "filename": "/m"} raised by WhisperModel (an OSError type
                   with errno, strerror and filename; any other type gets
                   "message")
  "load_sleep_s": sleep this long while loading
  "die_in_load":  exit with this code while loading, before any output
  "load_stdout":  lines written to standard output while loading
  "fail_transcribe": raise RuntimeError with this text from transcribe
  "transcribe_sleep_s": sleep this long in each transcribe
  "exit_on_first_request": exit with code 3 in the first transcribe of all
                   (a marker file "standin-died" makes later ones answer)
  "noise_on_transcribe": write a line of bytes that are not UTF-8 to
                   standard output, and one to standard error followed by a
                   megabyte of text, before answering
  "text":         a transcript to answer instead of the description

Every WhisperModel call and transcribe is appended to "standin-record.json"
in the same folder.
"""
import builtins
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def _plan():
    try:
        with open(os.path.join(HERE, "standin.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return {}


def _record(entry):
    path = os.path.join(HERE, "standin-record.json")
    try:
        with open(path, encoding="utf-8") as handle:
            calls = json.load(handle)
    except (OSError, ValueError):
        calls = []
    calls.append(entry)
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(calls, handle)


class Segment:
    def __init__(self, text):
        self.text = text


class Info:
    language = "en"


def _load_error(spec):
    kind = getattr(builtins, spec["type"], RuntimeError)
    if issubclass(kind, OSError) and ("errno" in spec or "filename" in spec):
        return kind(spec.get("errno"), spec.get("strerror", "stand-in failure"), spec.get("filename"))
    return kind(spec.get("message", ""))


class WhisperModel:
    def __init__(self, model_size_or_path, device="auto", compute_type="default", **kwargs):
        plan = _plan()
        _record({"call": "WhisperModel", "model": model_size_or_path, "device": device,
                 "compute_type": compute_type, "pid": os.getpid()})
        if "die_in_load" in plan:
            os._exit(int(plan["die_in_load"]))
        for line in plan.get("load_stdout", []):
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        if plan.get("load_sleep_s"):
            time.sleep(float(plan["load_sleep_s"]))
        if "load_error" in plan:
            raise _load_error(plan["load_error"])

    def transcribe(self, audio, **kwargs):
        plan = _plan()
        _record({"call": "transcribe", "audio": audio if isinstance(audio, str) else "array",
                 "kwargs": sorted(kwargs)})
        if plan.get("exit_on_first_request"):
            marker = os.path.join(HERE, "standin-died")
            if not os.path.exists(marker):
                open(marker, "w").close()
                os._exit(3)
        if plan.get("noise_on_transcribe"):
            sys.stdout.buffer.write(b"\xff\xfe not utf-8 \xc3\x28\n")
            sys.stdout.flush()
            sys.stderr.buffer.write(b"\xff\xfe not utf-8 either\n")
            sys.stderr.buffer.write((b"x" * 1023 + b"\n") * 1024)
            sys.stderr.flush()
        if plan.get("transcribe_sleep_s"):
            time.sleep(float(plan["transcribe_sleep_s"]))
        if plan.get("fail_transcribe"):
            raise RuntimeError(plan["fail_transcribe"])
        if isinstance(audio, str):
            import av
            container = av.open(audio, metadata_errors="ignore")
            samples = 0
            rate = 0
            for frame in container.decode(audio=0):
                samples += frame.samples
                rate = frame.sample_rate
            text = "file samples=%d rate=%d" % (samples, rate)
        else:
            text = "array samples=%d rate=16000" % len(audio)
        text = plan.get("text", text)
        return iter([Segment(" " + text)]), Info()

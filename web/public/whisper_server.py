"""Velto AI's speech-to-text server.

Loads one faster-whisper model and answers requests read from standard input,
one JSON object per line, with one JSON object per line on standard output:

  {"action": "transcribe", "path": P} -> {"transcript": T, "language": L}
                                          or {"error": E, "transcript": ""}
  {"action": "status"}                -> the ready line again
  {"action": "quit"}                  -> {"status": "stopped"}, then exit 0

Progress notes go to standard error. Exit code 1 after a start error line, 0
after quit or at the end of input.
"""

import json
import os
import sys
import wave
from fractions import Fraction

WHISPER_RATE = 16000
READY = {"status": "ready", "backend": "faster-whisper"}


def respond(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def error_text(exc):
    """The reply's words for an error. An operating-system error gives its
    type name, the file it concerns and its number, never the system's own
    sentence, which may be in another language than the application's."""
    if isinstance(exc, OSError):
        code = getattr(exc, "winerror", None) or exc.errno
        place = " on " + str(exc.filename) if exc.filename is not None else ""
        text = type(exc).__name__ + place
        if code:
            text += " (os error %d)" % code
        return text
    return str(exc)


def keep_decoder_call_working(av_module):
    """Newer PyAV releases refuse the "metadata_errors" keyword that
    faster-whisper passes on every open; drop it once when that happens."""
    original = av_module.open

    def open_file(*args, **kwargs):
        try:
            return original(*args, **kwargs)
        except TypeError as exc:
            if "metadata_errors" in kwargs and "metadata_errors" in str(exc):
                kwargs.pop("metadata_errors")
                return original(*args, **kwargs)
            raise

    av_module.open = open_file


def wav_samples(path):
    """A 16-bit PCM WAV file as mono float32 samples at WHISPER_RATE, read
    without the decoder; None when the file is not such a file."""
    import numpy as np

    try:
        with wave.open(path, "rb") as reader:
            if reader.getsampwidth() != 2 or reader.getcomptype() != "NONE":
                return None
            rate = reader.getframerate()
            channels = reader.getnchannels()
            frames = reader.readframes(reader.getnframes())
    except (wave.Error, EOFError, OSError):
        return None
    if rate <= 0 or channels <= 0:
        return None
    samples = np.frombuffer(frames, dtype="<i2").astype(np.float32) / 32768.0
    if channels > 1:
        whole = (samples.size // channels) * channels
        samples = samples[:whole].reshape(-1, channels).mean(axis=1)
    if rate != WHISPER_RATE and samples.size > 0:
        count = samples.size
        target = round(Fraction(count * WHISPER_RATE, rate))  # a half goes to the even neighbour
        positions = np.linspace(0, count - 1, target)
        samples = np.interp(positions, np.arange(count), samples)
    return samples.astype(np.float32)


def transcribe_file(model, path):
    try:
        segments, info = model.transcribe(path)
    except Exception as first:
        samples = wav_samples(path)
        if samples is None:
            raise first
        segments, info = model.transcribe(samples)
    text = " ".join(segment.text for segment in segments).strip()
    return text, info.language


def serve(model):
    for raw in sys.stdin:
        line = raw.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
        except ValueError:
            respond({"error": "Invalid JSON"})
            continue
        action = request.get("action", "") if isinstance(request, dict) else ""
        if action == "status":
            respond(READY)
        elif action == "transcribe":
            path = request.get("path", "") or ""
            if not path or not os.path.exists(path):
                respond({"error": "File not found: " + path, "transcript": ""})
                continue
            try:
                text, language = transcribe_file(model, path)
                respond({"transcript": text, "language": language})
            except Exception as exc:
                respond({"error": error_text(exc), "transcript": ""})
        elif action == "quit":
            respond({"status": "stopped"})
            break
        else:
            respond({"error": "Unknown action: " + str(action)})


def main():
    sys.stdout.reconfigure(line_buffering=True)
    sys.stderr.reconfigure(line_buffering=True)
    sys.stderr.write("Loading faster-whisper model...\n")
    try:
        import av
        from faster_whisper import WhisperModel
    except ImportError:
        respond({"status": "error", "error": "faster-whisper not installed"})
        sys.exit(1)
    keep_decoder_call_working(av)
    try:
        model = WhisperModel("base", device="cpu", compute_type="int8")
    except Exception as exc:
        respond({"status": "error", "error": "Model load failed: " + error_text(exc)})
        sys.exit(1)
    sys.stderr.write("Model loaded, ready for transcription.\n")
    respond(READY)
    serve(model)
    sys.exit(0)


if __name__ == "__main__":
    main()

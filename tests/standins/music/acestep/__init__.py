"""Stand-in for the ACE-Step package, for tests: the entry points the music
runner calls, returning a short numpy tone instead of a song.

Behaviour comes from "standin.json" beside this file (read at every call):
  "load_fail":   status text; the diffusion handler does not load
  "lm_fail":     status text; the song-writing model does not load
  "no_audio":    {"error": TEXT, "status_message": TEXT}: no audio comes back
  "raise":       message of a RuntimeError raised while generating
  "silence":     seconds to sleep, printing nothing, before generating
  "progress":    [[value, desc], ...] calls of the progress object (default
                 [[0.5, ""], [1.0, "done"]])
  "rate":        the audio's sample rate (default 24000; 0 is passed on)
  "channels":    channels of the tone (default 2)
Every call of generate_music appends its arguments as one JSON line to
"calls.log" beside this file.
"""
import json
import os

__version__ = "1.5.0"

_here = os.path.dirname(os.path.abspath(__file__))


def behaviour():
    try:
        with open(os.path.join(_here, "standin.json")) as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return {}


def record(entry):
    with open(os.path.join(_here, "calls.log"), "a") as handle:
        handle.write(json.dumps(entry) + "\n")

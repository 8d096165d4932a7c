"""Stand-in for the piper-tts package: "python -m piper" speaks and
"python -m piper.download_voices" fetches voices (see those modules).
"standin.json" in this package's folder sets the behaviour of both; every
run is appended to "standin-record.json" there."""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def plan():
    try:
        with open(os.path.join(HERE, "standin.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return {}


def record(entry):
    path = os.path.join(HERE, "standin-record.json")
    try:
        with open(path, encoding="utf-8") as handle:
            calls = json.load(handle)
    except (OSError, ValueError):
        calls = []
    calls.append(entry)
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(calls, handle)

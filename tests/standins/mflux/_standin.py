"""What every command module of the mflux stand-in does.

Every run appends one JSON line to "calls.log" beside this file:
{"module": the module name, "argv": the arguments after the module}.

Behaviour comes from "standin.json" beside this file (read at every run):
  "steps_bar":     print a real tqdm bar of --steps steps on standard error
                   (default true); "step_seconds" sleeps per step (default 0)
  "download_bar":  also print a tqdm bar of this many steps first (a bar of
                   another size, like a download)
  "sleep_seconds": sleep this long first, printing nothing
  "stdout":        lines printed on standard output at the end
  "stderr":        lines printed on standard error at the end
  "traceback":     print a Python traceback ending in this exception line,
                   then a "Peak MLX memory" line, and exit 1
  "unapplied_lora": print "No LoRA layers were applied from <this>" and exit 1
  "exit_code":     exit with this code (default 0)
  "write_image":   write the PNG (default true)
The PNG goes to --output after the str.format an engine applies to it
(seed and image number), sized --width x --height, else 80 x 60.
"""
import json
import os
import struct
import sys
import time
import zlib

_here = os.path.dirname(os.path.abspath(__file__))


def _behaviour():
    try:
        with open(os.path.join(_here, "standin.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def _value(argv, name, default=None):
    if name in argv:
        at = argv.index(name)
        if at + 1 < len(argv):
            return argv[at + 1]
    return default


def _png(width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"\x80\x80\x80" * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def main(module):
    argv = sys.argv[1:]
    with open(os.path.join(_here, "calls.log"), "a") as f:
        f.write(json.dumps({"module": module, "argv": argv}) + "\n")
    behaviour = _behaviour()
    time.sleep(float(behaviour.get("sleep_seconds", 0)))
    from tqdm import tqdm
    if behaviour.get("download_bar"):
        for _ in tqdm(range(int(behaviour["download_bar"])), file=sys.stderr):
            pass
    if behaviour.get("steps_bar", True):
        for _ in tqdm(range(int(_value(argv, "--steps", "1"))), file=sys.stderr):
            time.sleep(float(behaviour.get("step_seconds", 0)))
    for line in behaviour.get("stdout", []):
        print(line, flush=True)
    for line in behaviour.get("stderr", []):
        print(line, file=sys.stderr, flush=True)
    if behaviour.get("traceback"):
        print("Traceback (most recent call last):", file=sys.stderr)
        print('  File "/venv/lib/python3.11/site-packages/mflux/run.py", line 12, in main', file=sys.stderr)
        print("    model.generate()", file=sys.stderr)
        print("    ^^^^^^^^^^^^^^^^", file=sys.stderr)
        print(behaviour["traceback"], file=sys.stderr)
        print("Peak MLX memory: 1.25 GB", file=sys.stderr, flush=True)
        sys.exit(1)
    if behaviour.get("unapplied_lora"):
        print("No LoRA layers were applied from " + behaviour["unapplied_lora"], file=sys.stderr, flush=True)
        sys.exit(1)
    output = _value(argv, "--output")
    if output and behaviour.get("write_image", True):
        path = output.format(seed=_value(argv, "--seed", "0"), image_number=0)
        with open(path, "wb") as f:
            f.write(_png(int(_value(argv, "--width", "80")), int(_value(argv, "--height", "60"))))
    sys.exit(int(behaviour.get("exit_code", 0)))

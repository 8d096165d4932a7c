"""What every entry point of the video engine stand-ins does.

Each run appends one JSON line to "calls.log" beside this file:
{"module", "argv" (the arguments after the module), "env" (the variables the
engines read), "cache_limit" (what mlx.core.set_cache_limit was given), and
"control_frames" (the frames of the control video, when one was probed)}.

Behaviour comes from "standin.json" beside this file, read at every run:
  "lines":         lines printed on standard output first
  "progress":      this many carriage-return redraws of a bar on standard error
  "sleep_seconds": sleep this long (after the lines), for cancels
  "exit_code":     exit with this code (default 0)
  "write_video":   write a tiny real MP4 to the output argument (default true)
  "fail_on":       exit 2 with a message when this switch is in the arguments
  "convert_fills": a convert module writes "model.safetensors" into its
                   output folder (default true); false leaves it empty
"""
import json
import os
import subprocess
import sys
import time

_here = os.path.dirname(os.path.abspath(__file__))
_ENV_KEYS = ["PYTHONUNBUFFERED", "HF_HUB_OFFLINE", "PATH", "LTX2_LORA_MODE", "LTX2_VAE_DECODE_BUDGET_GB"]
_OUTPUT_SWITCHES = ["--output-path", "--output", "-o"]


def _behaviour():
    try:
        with open(os.path.join(_here, "standin.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def _value(argv, name):
    if name in argv:
        at = argv.index(name)
        if at + 1 < len(argv):
            return argv[at + 1]
    return None


def run(module, extra=None):
    argv = sys.argv[1:]
    behaviour = _behaviour()
    record = {"module": module, "argv": argv, "env": {k: os.environ.get(k) for k in _ENV_KEYS}}
    mx = sys.modules.get("mlx.core")
    if mx is not None:
        record["cache_limit"] = getattr(mx, "cache_limit", None)
    record.update(extra or {})
    with open(os.path.join(_here, "calls.log"), "a") as log:
        log.write(json.dumps(record) + "\n")
    fail_on = behaviour.get("fail_on")
    if fail_on and fail_on in argv:
        sys.exit("unrecognized arguments: " + fail_on)
    for line in behaviour.get("lines", []):
        print(line, flush=True)
    for step in range(behaviour.get("progress", 0)):
        sys.stderr.write("\r%d%%|###| %d/%d" % (step * 100 // max(1, behaviour["progress"]), step, behaviour["progress"]))
        sys.stderr.flush()
    if behaviour.get("progress"):
        sys.stderr.write("\n")
    time.sleep(behaviour.get("sleep_seconds", 0))
    output = next((_value(argv, s) for s in _OUTPUT_SWITCHES if _value(argv, s)), None)
    if output and behaviour.get("write_video", True):
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x64:d=0.2",
                        "-pix_fmt", "yuv420p", output], check=True)
    sys.exit(behaviour.get("exit_code", 0))


def convert(module, output_switch):
    """A convert entry point: records the call, then fills its output folder."""
    argv = sys.argv[1:]
    behaviour = _behaviour()
    with open(os.path.join(_here, "calls.log"), "a") as log:
        log.write(json.dumps({"module": module, "argv": argv}) + "\n")
    for line in behaviour.get("lines", []):
        print(line, flush=True)
    code = behaviour.get("exit_code", 0)
    output = _value(argv, output_switch)
    if output and code == 0:
        os.makedirs(output, exist_ok=True)
        if behaviour.get("convert_fills", True):
            with open(os.path.join(output, "model.safetensors"), "wb") as f:
                f.write(b"converted")
    sys.exit(code)

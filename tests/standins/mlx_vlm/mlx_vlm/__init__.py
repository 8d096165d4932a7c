"""Stand-in for the mlx_vlm package (tests): load, apply_chat_template and
generate as the prompt enhancer's program calls them, and load_image in
mlx_vlm.utils (which reads only a PNG's header).

Behaviour comes from "standin.json" beside this file (read at every call):
  "answer":       the generated text (default "A rewritten prompt.")
  "no_text":      generate answers a result whose text is None
  "crash":        generate raises RuntimeError with this message (a
                  traceback on standard error, exit code 1)
  "sleep_seconds": generate sleeps this long first, printing nothing
  "exit_code":    generate ends the process with this code, printing nothing
Every call appends one JSON line to "calls.log" beside this file:
  {"function": "load", "path"}
  {"function": "apply_chat_template", "messages", "num_images", "kwargs"}
  {"function": "generate", "prompt", "image_sizes", "kwargs", "seed"}
"""
import json
import os
import sys
import time

__version__ = "0.6.3"

_here = os.path.dirname(os.path.abspath(__file__))


def _behaviour():
    try:
        with open(os.path.join(_here, "standin.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def _record(entry):
    with open(os.path.join(_here, "calls.log"), "a") as f:
        f.write(json.dumps(entry) + "\n")


class _Config:
    model_type = "qwen3_5"


class _Model:
    config = _Config()


class _Processor:
    pass


class GenerationResult:
    def __init__(self, text):
        self.text = text
        self.generation_tokens = 0 if text is None else len(text.split())
        self.finish_reason = "stop"


def load(path, **kwargs):
    _record({"function": "load", "path": path})
    if not os.path.isdir(path):
        raise FileNotFoundError("No model found at " + path)
    return _Model(), _Processor()


def apply_chat_template(processor, config, prompt, add_generation_prompt=True, num_images=0, **kwargs):
    _record({"function": "apply_chat_template", "messages": prompt, "num_images": num_images, "kwargs": kwargs})
    return "<chat>" + json.dumps(prompt) + "</chat>"


def generate(model, processor, prompt, image=None, **kwargs):
    from mlx.core import random

    behaviour = _behaviour()
    sizes = [list(item.size) for item in (image or [])]
    _record({"function": "generate", "prompt": prompt, "image_sizes": sizes, "kwargs": kwargs,
             "seed": random.last_seed})
    if behaviour.get("sleep_seconds"):
        time.sleep(behaviour["sleep_seconds"])
    if "exit_code" in behaviour:
        sys.stdout.flush()
        os._exit(behaviour["exit_code"])
    if behaviour.get("crash"):
        raise RuntimeError(behaviour["crash"])
    if behaviour.get("no_text"):
        return GenerationResult(None)
    return GenerationResult(behaviour.get("answer", "A rewritten prompt."))

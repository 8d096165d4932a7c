"""Stand-in for the diffusers package, for tests. Tests put this folder's
parent on PYTHONPATH (or copy it into site-packages).

Behaviour comes from "standin.json" beside this file (read at every load,
and at every step for the step time):
  "step_seconds":  sleep per denoising step (default 0)
  "load_seconds":  sleep inside from_pretrained (default 0)
  "load_error":    from_pretrained raises RuntimeError with this text
  "no_hook":       the pipeline's __call__ has no callback_on_step_end
Every load, release and call is appended as one JSON line to "calls.log"
beside this file: {"event": "load", "repo", "kwargs"}, {"event": "release",
"repo"}, {"event": "call", "kwargs"} (values shown with repr when not JSON).
"""
import json
import os
import time

_here = os.path.dirname(os.path.abspath(__file__))


def _behaviour():
    try:
        with open(os.path.join(_here, "standin.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def _plain(value):
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if hasattr(value, "seed") and hasattr(value, "manual_seed"):
        return {"generator_seed": value.seed}
    return repr(value)


def _record(entry):
    with open(os.path.join(_here, "calls.log"), "a") as f:
        f.write(json.dumps(entry) + "\n")


class _Output:
    def __init__(self, images):
        self.images = images


class _Pipeline:
    def __init__(self, repo, behaviour):
        self.repo = repo
        self.behaviour = behaviour

    def to(self, device):
        self.device = device
        return self

    def _run(self, kwargs, hook):
        _record({"event": "call", "kwargs": {k: _plain(v) for k, v in kwargs.items() if k != "callback_on_step_end"},
                 "hook": hook is not None})
        for step in range(int(kwargs.get("num_inference_steps", 1))):
            time.sleep(float(_behaviour().get("step_seconds", 0)))
            if hook is not None:
                hook(self, step, 0, {})
        from PIL import Image
        return _Output([Image.new("RGB", (int(kwargs.get("width", 8)), int(kwargs.get("height", 8))))])

    def __del__(self):
        try:
            _record({"event": "release", "repo": self.repo})
        except Exception:
            pass


class _HookPipeline(_Pipeline):
    def __call__(self, prompt=None, callback_on_step_end=None, **kwargs):
        kwargs["prompt"] = prompt
        return self._run(kwargs, callback_on_step_end)


class _PlainPipeline(_Pipeline):
    def __call__(self, prompt=None, **kwargs):
        kwargs["prompt"] = prompt
        return self._run(kwargs, None)


class AutoPipelineForText2Image:
    @staticmethod
    def from_pretrained(repo, **kwargs):
        behaviour = _behaviour()
        _record({"event": "load", "repo": repo, "kwargs": {k: _plain(v) for k, v in kwargs.items()}})
        time.sleep(float(behaviour.get("load_seconds", 0)))
        if behaviour.get("load_error"):
            raise RuntimeError(behaviour["load_error"])
        kind = _PlainPipeline if behaviour.get("no_hook") else _HookPipeline
        return kind(repo, behaviour)

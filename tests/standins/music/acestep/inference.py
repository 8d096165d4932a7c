import sys
import time

from acestep import behaviour, record


class GenerationParams:
    def __init__(self, **fields):
        self.__dict__.update(fields)


class GenerationConfig:
    def __init__(self, **fields):
        self.__dict__.update(fields)


class Result:
    def __init__(self, success, audios=None, error=None, status_message=None):
        self.success = success
        self.audios = audios or []
        self.error = error
        self.status_message = status_message


def generate_music(dit, lm, params, config, save_dir=None, progress=None):
    import numpy

    wanted = behaviour()
    record({"params": params.__dict__, "config": config.__dict__, "save_dir": save_dir})
    if wanted.get("silence"):
        time.sleep(float(wanted["silence"]))
    for value, desc in wanted.get("progress", [[0.5, ""], [1.0, "done"]]):
        progress(value, desc)
    print("diffusion:  50%|#####     | 4/8 [00:01<00:01,  2.00it/s]", file=sys.stderr, flush=True)
    if wanted.get("raise"):
        raise RuntimeError(wanted["raise"])
    if "no_audio" in wanted:
        return Result(False, error=wanted["no_audio"].get("error"),
                      status_message=wanted["no_audio"].get("status_message"))
    rate = int(wanted.get("rate", 24000))
    frames = int((rate or 48000) * 0.25)
    tone = numpy.sin(numpy.arange(frames) * 2 * numpy.pi * 440 / (rate or 48000)) * 0.5
    tensor = numpy.stack([tone] * int(wanted.get("channels", 2)))
    return Result(True, audios=[{"tensor": tensor, "sample_rate": rate}])

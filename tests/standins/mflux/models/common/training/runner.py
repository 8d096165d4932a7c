"""Stand-in for mflux's training runner, for the Mac training tests.

TrainingRunner.train(config_path=..., resume_path=...) reads the mflux
training configuration, prints a loading bar, reads every captioned photo of
its "data" folder through ZImageTrainingAdapter.encode_data(data_id=n, ...),
prints a tqdm-like bar of num_epochs x photos steps redrawn with carriage
returns, and returns a model whose save_lora_adapter(path=, training_spec=)
writes a small LoRA file. Both bars go to standard output, the pipe of the
runner's own lines, so that their order against those lines is fixed (the
program reads the two pipes side by side).

Every call appends one JSON line to "training.log" in the mflux package
folder: {"config": the configuration file's text, "job": the text of
"job.json" beside it, "adapter": TrainingRunner.ZIMAGE_TURBO_TRAINING_ADAPTER,
"cwd", "argv", "env": the training variables}.

Behaviour comes from the "training" object of the package's standin.json:
  "silent_seconds": sleep this long first, printing nothing
  "step_seconds":   sleep per training step (default 0)
  "raise":          raise RuntimeError with this text after the photos
  "exit_early":     end the interpreter with code 0 after the bar, writing
                    nothing
  "grandchild":     start "sleep 60" holding standard output and error, and
                    write its pid to "grandchild.pid" in the package folder
"""
import json
import os
import subprocess
import sys
import time

from mflux.models.z_image.training_adapter.z_image_training_adapter import ZImageTrainingAdapter

_package = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def _behaviour():
    try:
        with open(os.path.join(_package, "standin.json")) as f:
            return json.load(f).get("training", {})
    except (OSError, ValueError):
        return {}


def _read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def _photos(folder):
    found = []
    for name in sorted(os.listdir(folder)):
        stem, dot, extension = name.rpartition(".")
        if dot and extension in ("png", "jpg", "webp") and os.path.isfile(os.path.join(folder, stem + ".txt")):
            found.append(os.path.join(folder, name))
    return found


def _bar(label, done, total):
    percent = 100 * done // total
    filled = "#" * (percent // 10)
    return "\r%s%3d%%|%-10s| %d/%d [00:01<00:02, 12.50it/s]" % (label, percent, filled, done, total)


class _Model:
    def save_lora_adapter(self, path, training_spec):
        with open(path, "wb") as f:
            f.write(b"trained lora for " + str(training_spec["epochs"]).encode())


class TrainingRunner:
    ZIMAGE_TURBO_TRAINING_ADAPTER = None

    @staticmethod
    def train(config_path, resume_path):
        behaviour = _behaviour()
        config = json.loads(_read(config_path))
        variables = ("HF_HOME", "HF_XET_CACHE", "TOKENIZERS_PARALLELISM", "PYTHONUNBUFFERED", "PYTHONIOENCODING",
                     "PYTHONUTF8")
        with open(os.path.join(_package, "training.log"), "a") as f:
            f.write(json.dumps({
                "config": _read(config_path),
                "job": _read(os.path.join(os.path.dirname(config_path), "job.json")),
                "adapter": TrainingRunner.ZIMAGE_TURBO_TRAINING_ADAPTER,
                "resume": resume_path,
                "cwd": os.getcwd(),
                "argv": sys.argv,
                "env": {name: os.environ.get(name) for name in variables},
            }) + "\n")
        time.sleep(float(behaviour.get("silent_seconds", 0)))
        for done in range(6):
            sys.stdout.write(_bar("Loading weights: ", done, 5))
            sys.stdout.flush()
        sys.stdout.write("\n")
        adapter = ZImageTrainingAdapter()
        photos = _photos(config["data"])
        for number, photo in enumerate(photos):
            adapter.encode_data(data_id=number, path=photo, resolution=config["max_resolution"])
        if behaviour.get("raise"):
            raise RuntimeError(behaviour["raise"])
        if behaviour.get("grandchild"):
            sleeper = subprocess.Popen(["sleep", "60"])
            with open(os.path.join(_package, "grandchild.pid"), "w") as f:
                f.write(str(sleeper.pid))
        total = config["training_loop"]["num_epochs"] * len(photos)
        for done in range(total + 1):
            sys.stdout.write(_bar("", done, total))
            sys.stdout.flush()
            time.sleep(float(behaviour.get("step_seconds", 0)))
        sys.stdout.write("\n")
        sys.stdout.flush()
        if behaviour.get("exit_early") or behaviour.get("grandchild"):
            os._exit(0)
        return _Model(), {"epochs": config["training_loop"]["num_epochs"]}

"""Stand-in for the torch package, for tests. Tests copy this file into an
environment's site-packages as torch/__init__.py.

torch/answer.txt picks the accelerator answer: "cuda", "xpu", "none",
"silent" (the interpreter ends at import without output) or "hang".
Each import appends a line to torch/probes.log.

torch/card.json (optional) describes the card for a first-call check:
  "version":   torch.__version__ (default "2.5.0+cpu")
  "hip":       torch.version.hip (default None)
  "available": what torch.cuda.is_available() answers (default: answer.txt
               is "cuda")
  "archs":     torch.cuda.get_arch_list() (default [])
  "device":    device 0's gcnArchName (and name) (default "")
  "name":      device 0's name when it differs (default: "device")
  "capability": device 0's [major, minor] compute capability (default [0, 0])
  "vram_mib":  device 0's total memory in MiB (default 0)
  "raise_at":  "import", "available", "allocate" or "compute": raise there
  "error":     the exception class name raised (default "RuntimeError")
  "message":   its text
  "crash_at":  "import" or "compute": the interpreter ends at once there
               (os._exit)
  "crash_stderr": a line printed on standard error just before that end
"""
import builtins
import json
import os
import sys
import time

_here = os.path.dirname(__file__)
with open(os.path.join(_here, "probes.log"), "a") as _log:
    _log.write("probe\n")
try:
    with open(os.path.join(_here, "answer.txt")) as _f:
        _answer = _f.read().strip()
except OSError:
    _answer = "none"
try:
    with open(os.path.join(_here, "card.json")) as _f:
        _card = json.load(_f)
except (OSError, ValueError):
    _card = {}

if _answer == "hang":
    time.sleep(3600)
if _answer == "silent":
    os._exit(0)


def _maybe_fail(stage):
    if _card.get("crash_at") == stage:
        if "crash_stderr" in _card:
            sys.stderr.write(_card["crash_stderr"] + "\n")
            sys.stderr.flush()
        os._exit(139)
    if _card.get("raise_at") == stage:
        kind = _card.get("error", "RuntimeError")
        error = getattr(builtins, kind, None)
        if not isinstance(error, type) or not issubclass(error, BaseException):
            error = type(kind, (Exception,), {})
        raise error(_card.get("message", ""))


_maybe_fail("import")

__version__ = _card.get("version", "2.5.0+cpu")


class version:
    hip = _card.get("hip")
    cuda = None


class _Tensor:
    def __init__(self, values):
        self.values = values

    def __add__(self, other):
        _maybe_fail("compute")
        return _Tensor([a + b for a, b in zip(self.values, other.values)])

    def sum(self):
        return _Tensor([sum(self.values)])

    def __str__(self):
        return "tensor(%s)" % ", ".join("%.1f" % v for v in self.values)


def ones(count, device=None):
    if device is not None:
        _maybe_fail("allocate")
    return _Tensor([1.0] * count)


class _Properties:
    def __init__(self):
        self.gcnArchName = _card.get("device", "")
        self.name = _card.get("name", self.gcnArchName or "device")
        self.major, self.minor = _card.get("capability", [0, 0])
        self.total_memory = int(_card.get("vram_mib", 0)) * 1024 * 1024


class cuda:
    @staticmethod
    def is_available():
        _maybe_fail("available")
        return bool(_card.get("available", _answer == "cuda"))

    @staticmethod
    def get_arch_list():
        return list(_card.get("archs", []))

    @staticmethod
    def get_device_properties(index):
        return _Properties()

    @staticmethod
    def get_device_name(index=0):
        return _Properties().name

    @staticmethod
    def get_device_capability(index=0):
        properties = _Properties()
        return (properties.major, properties.minor)


class xpu:
    @staticmethod
    def is_available():
        return _answer == "xpu"


# The processor-only parts the image engines use: data types, the MPS backend
# (never available here) and a CPU generator.
float16 = "float16"
bfloat16 = "bfloat16"
float32 = "float32"


class backends:
    class mps:
        @staticmethod
        def is_available():
            return False


class mps:
    @staticmethod
    def empty_cache():
        pass


class Generator:
    def __init__(self, device="cpu"):
        self.device = device
        self.seed = None

    def manual_seed(self, seed):
        self.seed = seed
        return self

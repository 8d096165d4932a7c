"""What the stand-in scripts of musubi-tuner share, for tests.

Each script appends one JSON line to $KH_FAKE_MUSUBI_LOG (when set):
{"script", "argv", "cwd", "env": {the variables named in RECORDED}}.

$KH_FAKE_MUSUBI_FAIL = "<script>:<mode>" makes that script misbehave:
  oom    prints "torch.OutOfMemoryError: CUDA out of memory" and exits 1
  exit3  prints 20 numbered lines and exits 3
  sleep  starts a grandchild "sleep 600" (its pid in $KH_FAKE_MUSUBI_LOG.pids
         with its own), prints "sleeping" and sleeps 600 seconds
  nowrite  the training script prints its bar but writes no file
"""
import json
import os
import subprocess
import sys
import time

RECORDED = ("OMP_NUM_THREADS", "CUDA_DEVICE_ORDER", "CUDA_VISIBLE_DEVICES", "PYTHONUTF8",
            "PYTHONIOENCODING", "USE_LIBUV", "HF_HOME", "PIP_CACHE_DIR")


def value(flag):
    args = sys.argv[1:]
    return args[args.index(flag) + 1] if flag in args else None


def start(script):
    log = os.environ.get("KH_FAKE_MUSUBI_LOG")
    if log:
        with open(log, "a") as out:
            out.write(json.dumps({"script": script, "argv": sys.argv[1:], "cwd": os.getcwd(),
                                  "env": {k: os.environ[k] for k in RECORDED if k in os.environ}}) + "\n")
    mode = os.environ.get("KH_FAKE_MUSUBI_FAIL", "")
    if not mode.startswith(script + ":"):
        return None
    mode = mode.split(":", 1)[1]
    if mode == "oom":
        print("loading model", flush=True)
        print("torch.OutOfMemoryError: CUDA out of memory. Tried to allocate 2.00 GiB", flush=True)
        sys.exit(1)
    if mode == "exit3":
        for i in range(1, 21):
            print("line %d" % i, flush=True)
        sys.exit(3)
    if mode == "sleep":
        grandchild = subprocess.Popen(["sleep", "600"])
        with open(log + ".pids", "w") as out:
            out.write("%d %d\n" % (os.getpid(), grandchild.pid))
        print("sleeping", flush=True)
        time.sleep(600)
    return mode


def bar(total):
    for done in (total // 4, total // 2, total):
        sys.stdout.write("steps: %3d%%|####| %d/%d [00:01<00:01, 1.0it/s]\r" % (done * 100 // total, done, total))
        sys.stdout.flush()
    sys.stdout.write("\n")

"""Stand-in for the huggingface_hub package, for tests: snapshot_download and
hf_hub_download serve files from a fixture folder instead of the hub.

Behaviour comes from "standin.json" beside this file (read at every call):
  "fixture":        folder holding one folder per repository
                    ("<owner>/<name>/<files>"); a repository that is not
                    there has no files
  "revision":       the commit every repository resolves to (default
                    "5f1a2b3c4d5e6f708192a3b4c5d6e7f801234567")
  "pace_seconds":   sleep before each file (default 0)
  "stall_seconds":  sleep before the first file, writing nothing
  "refuse":         print "401 Client Error: Unauthorized for url: ..." to
                    standard error and exit with code 1
  "short":          stop one file short: the last file is never written
  "incomplete":     leave the last file as an ".incomplete" partial and exit 1
  "contents":       {"<path>": "<text>"}: these files arrive holding the text
                    instead of the fixture's bytes (a damaged download)
  "script":         a list of behaviours, one per call in call order; call N
                    (counted in "calls.log") takes the keys of entry N over
                    the ones above, so a re-fetch can act unlike the first
                    download
Files land in the library's cache layout below the hub cache (HF_HUB_CACHE,
else HF_HOME + "/hub", else ~/.cache/huggingface/hub): "blobs/<sha256>",
"snapshots/<revision>/<path>" as a relative link to the blob, "refs/main"
holding the revision (no line feed); or, with local_dir, as plain files
there (partials in "<local_dir>/.cache/huggingface/download"), copied so
that sparse fixture files stay sparse.
Every call appends one JSON line to "calls.log" beside this file:
{"function", "argv", "args", "kwargs", "hf_home", "token_set"}.
"""
import fnmatch
import hashlib
import json
import os
import sys
import time

__version__ = "1.21.0"

_here = os.path.dirname(os.path.abspath(__file__))
_default_revision = "5f1a2b3c4d5e6f708192a3b4c5d6e7f801234567"


def _behaviour():
    try:
        with open(os.path.join(_here, "standin.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def _calls_so_far():
    try:
        with open(os.path.join(_here, "calls.log")) as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


def _record(function, args, kwargs):
    entry = {"function": function, "argv": sys.argv, "args": list(args),
             "kwargs": {k: v for k, v in kwargs.items() if k != "token"},
             "hf_home": os.environ.get("HF_HOME"), "token_set": bool(os.environ.get("HF_TOKEN"))}
    with open(os.path.join(_here, "calls.log"), "a") as f:
        f.write(json.dumps(entry) + "\n")


def _hub_cache(cache_dir):
    if cache_dir:
        return cache_dir
    if os.environ.get("HF_HUB_CACHE"):
        return os.environ["HF_HUB_CACHE"]
    home = os.environ.get("HF_HOME") or os.path.join(os.path.expanduser("~"), ".cache", "huggingface")
    return os.path.join(home, "hub")


def _repo_files(behaviour, repo_id, allow_patterns):
    root = os.path.join(behaviour.get("fixture", ""), repo_id)
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            if allow_patterns is None or any(fnmatch.fnmatch(path, p) for p in allow_patterns):
                found.append(path)
    return root, sorted(found)


def _copy(source, destination):
    """Copies only the data segments of a file, so that large sparse fixtures
    (a LoRA of its real size, say) stay sparse in a local_dir."""
    with open(source, "rb") as src, open(destination, "wb") as dst:
        fd = src.fileno()
        size = os.fstat(fd).st_size
        position = 0
        while position < size:
            try:
                data = os.lseek(fd, position, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(fd, data, os.SEEK_HOLE)
            src.seek(data)
            dst.seek(data)
            left = hole - data
            while left > 0:
                piece = src.read(min(left, 1 << 20))
                if not piece:
                    break
                dst.write(piece)
                left -= len(piece)
            position = hole
        dst.truncate(size)


def _refuse(repo_id):
    sys.stderr.write("401 Client Error: Unauthorized for url: https://huggingface.co/api/models/%s\n" % repo_id)
    sys.stderr.flush()
    raise SystemExit(1)


class _Writer:
    """Puts one repository's files into the cache layout or a local folder."""

    def __init__(self, repo_id, revision, cache_dir, local_dir):
        self.local_dir = local_dir
        if local_dir:
            self.target = local_dir
            self.partials = os.path.join(local_dir, ".cache", "huggingface", "download")
        else:
            self.repo_dir = os.path.join(_hub_cache(cache_dir), "models--" + repo_id.replace("/", "--"))
            self.target = os.path.join(self.repo_dir, "snapshots", revision)
            self.partials = os.path.join(self.repo_dir, "blobs")
            os.makedirs(os.path.join(self.repo_dir, "refs"), exist_ok=True)
            with open(os.path.join(self.repo_dir, "refs", "main"), "w") as f:
                f.write(revision)

    def partial(self, path, data):
        if self.local_dir:
            partial = os.path.join(self.partials, path + ".incomplete")
        else:
            partial = os.path.join(self.partials, hashlib.sha256(data).hexdigest() + ".incomplete")
        os.makedirs(os.path.dirname(partial), exist_ok=True)
        with open(partial, "wb") as f:
            f.write(data[: len(data) // 2])

    def write(self, path, source, data=None):
        final = os.path.join(self.target, path)
        os.makedirs(os.path.dirname(final), exist_ok=True)
        if self.local_dir and data is None:
            _copy(source, final)
            return final
        if data is None:
            with open(source, "rb") as f:
                data = f.read()
        if self.local_dir:
            with open(final, "wb") as f:
                f.write(data)
            return final
        blob = os.path.join(self.repo_dir, "blobs", hashlib.sha256(data).hexdigest())
        os.makedirs(os.path.dirname(blob), exist_ok=True)
        with open(blob, "wb") as f:
            f.write(data)
        if os.path.lexists(final):
            os.remove(final)
        os.symlink(os.path.relpath(blob, os.path.dirname(final)), final)
        return final


def _serve(function, repo_id, paths_wanted, revision, cache_dir, local_dir, args, kwargs):
    call = _calls_so_far()
    _record(function, args, kwargs)
    behaviour = _behaviour()
    script = behaviour.get("script") or []
    if call < len(script):
        behaviour.update(script[call])
    if behaviour.get("refuse"):
        _refuse(repo_id)
    if behaviour.get("stall_seconds"):
        time.sleep(float(behaviour["stall_seconds"]))
    root, files = _repo_files(behaviour, repo_id, paths_wanted)
    writer = _Writer(repo_id, behaviour.get("revision", _default_revision), cache_dir, local_dir)
    last = len(files) - 1
    written = []
    for index, path in enumerate(files):
        time.sleep(float(behaviour.get("pace_seconds", 0)))
        source = os.path.join(root, path)
        if index == last and behaviour.get("incomplete"):
            with open(source, "rb") as f:
                writer.partial(path, f.read())
            raise SystemExit(1)
        if index == last and behaviour.get("short"):
            break
        replaced = behaviour.get("contents", {}).get(path)
        written.append(writer.write(path, source, None if replaced is None else replaced.encode()))
    return writer.target, written


def snapshot_download(repo_id, *args, revision=None, cache_dir=None, local_dir=None, allow_patterns=None, **kwargs):
    if isinstance(allow_patterns, str):
        allow_patterns = [allow_patterns]
    kwargs.update({"revision": revision, "local_dir": local_dir, "allow_patterns": allow_patterns})
    target, _ = _serve("snapshot_download", repo_id, allow_patterns, revision, cache_dir, local_dir,
                       [repo_id] + list(args), kwargs)
    return target


def hf_hub_download(repo_id, filename, *args, revision=None, cache_dir=None, local_dir=None, **kwargs):
    kwargs.update({"filename": filename, "revision": revision, "local_dir": local_dir})
    target, written = _serve("hf_hub_download", repo_id, [filename], revision, cache_dir, local_dir,
                             [repo_id, filename] + list(args), kwargs)
    return written[0] if written else os.path.join(target, filename)

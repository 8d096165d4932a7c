"""imageio_ffmpeg stand-in: Debian's ffmpeg, and readers built on ffprobe."""
import json
import subprocess


def get_ffmpeg_exe():
    return "/usr/bin/ffmpeg"


def _probe(path, *extra):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", *extra, "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"][0]


def read_frames(path):
    stream = _probe(path, "-show_entries", "stream=width,height,r_frame_rate")
    num, den = stream["r_frame_rate"].split("/")
    yield {"size": (stream["width"], stream["height"]), "fps": float(num) / float(den)}


def count_frames_and_secs(path):
    stream = _probe(path, "-count_frames", "-show_entries", "stream=nb_read_frames,duration")
    return int(stream["nb_read_frames"]), float(stream.get("duration", 0))

"""python -m piper.download_voices VOICE --download-dir DIR: writes
DIR/VOICE.onnx and DIR/VOICE.onnx.json.
standin.json "download": "pair" (default) | "model_only" | "fail" (exit 2
with "download refused: VOICE" on standard error); "download_sleep_s" waits
that long first."""
import argparse
import os
import sys
import time

from piper import plan, record


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("voice")
    parser.add_argument("--download-dir", dest="folder", default=".")
    args = parser.parse_args()
    record({"call": "download", "argv": sys.argv[1:]})
    time.sleep(float(plan().get("download_sleep_s", 0)))
    how = plan().get("download", "pair")
    if how == "fail":
        sys.stderr.write("download refused: %s\n" % args.voice)
        sys.exit(2)
    with open(os.path.join(args.folder, args.voice + ".onnx"), "wb") as handle:
        handle.write(b"stand-in model")
    if how != "model_only":
        with open(os.path.join(args.folder, args.voice + ".onnx.json"), "w") as handle:
            handle.write("{}")


if __name__ == "__main__":
    main()

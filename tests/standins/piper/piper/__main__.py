"""python -m piper -m MODEL -c CONFIG -f OUT: reads the text from standard
input and writes it as a WAV file to OUT with espeak-ng.
standin.json "speak": "wav" (default) | "fail" (exit 1 with the word in
"fail_word" on standard error, default "nope") | "empty" (a zero-byte OUT)."""
import argparse
import subprocess
import sys

from piper import plan, record


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-m", dest="model")
    parser.add_argument("-c", dest="config")
    parser.add_argument("-f", dest="output")
    args = parser.parse_args()
    text = sys.stdin.buffer.read().decode("utf-8")
    record({"call": "speak", "argv": sys.argv[1:], "text": text})
    how = plan().get("speak", "wav")
    if how == "fail":
        sys.stderr.write(plan().get("fail_word", "nope"))
        sys.exit(1)
    if how == "empty":
        open(args.output, "wb").close()
        return
    subprocess.run(["espeak-ng", "-w", args.output, text], check=True)


main()

#!/usr/bin/env python3
"""Writes the stand-in ACE-Step source archive, laid out as a source host
lays out the archive of one commit.

usage: make_source_zip.py OUT_ZIP COMMIT
The archive holds "ACE-Step-1.5-<COMMIT>/" with the files of "source/" beside
this script and the stand-in acestep package.
"""
import os
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))


def main():
    out, commit = sys.argv[1], sys.argv[2]
    top = "ACE-Step-1.5-%s/" % commit
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for folder, prefix in ((os.path.join(here, "source"), ""), (os.path.join(here, "acestep"), "acestep/")):
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not name.endswith(".pyc") and name not in ("standin.json", "calls.log"):
                    archive.write(path, top + prefix + name)


main()

#!/usr/bin/python3
"""Writes the reference fixtures for the C++ comparison tests.

  make_cases.py --out DIR [--if-stale]

DIR/<family>/<case>/ holds meta.txt ("key value..." lines), block.bin or
model.bin (the bytes the C++ side reads) and *.mat matrices (int32 rows,
int32 cols, then float32 column by column). With --if-stale nothing is done
when DIR was written by the current sources.
"""
import argparse
import fcntl
import hashlib
import os
import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOOLS = HERE.parent


def sources_digest():
    h = hashlib.sha1()
    for path in sorted(list(HERE.glob("*.py")) + list((TOOLS / "modelwriter").glob("*.py"))):
        h.update(path.name.encode())
        h.update(path.read_bytes())
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--if-stale", action="store_true")
    args = ap.parse_args()
    out = Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    digest = sources_digest()
    with open(str(out) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = out / "stamp"
        if args.if_stale and stamp.exists() and stamp.read_text() == digest:
            return 0
        tmp = Path(f"{out}.tmp{os.getpid()}")
        shutil.rmtree(tmp, ignore_errors=True)
        tmp.mkdir()
        import cases  # heavy imports (torch) only when writing
        cases.write_all(tmp)
        (tmp / "stamp").write_text(digest)
        shutil.rmtree(out, ignore_errors=True)
        tmp.rename(out)
    return 0


if __name__ == "__main__":
    sys.path.insert(0, str(HERE))
    sys.path.insert(0, str(TOOLS))
    sys.exit(main())

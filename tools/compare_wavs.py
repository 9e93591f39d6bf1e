#!/usr/bin/python3
"""Compares the WAV files two builds rendered from the same models and texts.

  compare_wavs.py [--max-step 1] [--max-differing 0.005] REFERENCE_DIR OTHER_DIR

Both folders must hold the same file names. For each pair the header (every
byte before the samples) and the sample count must be equal, no sample may
differ by more than --max-step 16-bit steps, and at most --max-differing of
the samples (a fraction) may differ at all. Prints one line per file and
exits 1 when any pair fails.
"""
import argparse
import pathlib
import struct
import sys

import numpy as np


def split_wav(data):
    """(header bytes, int16 samples) of a RIFF/WAVE file with 16-bit PCM."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF/WAVE file")
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"data":
            samples = data[at + 8:at + 8 + size]
            if len(samples) != size or size % 2:
                raise ValueError("truncated data chunk")
            return data[:at + 8], np.frombuffer(samples, dtype="<i2").astype(np.int32)
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def compare(ref_path, other_path, max_step, max_differing):
    """A list of faults (empty when the pair agrees) and the statistics."""
    ref_header, ref = split_wav(ref_path.read_bytes())
    other_header, other = split_wav(other_path.read_bytes())
    faults = []
    if ref_header != other_header:
        faults.append("headers differ")
    if len(ref) != len(other):
        faults.append(f"sample counts differ: {len(ref)} vs {len(other)}")
        return faults, {"samples": len(ref), "differing": -1, "step": -1}
    diff = np.abs(ref - other)
    stats = {"samples": len(ref), "differing": int(np.count_nonzero(diff)),
             "step": int(diff.max(initial=0))}
    if stats["step"] > max_step:
        faults.append(f"a sample differs by {stats['step']} steps (at most {max_step})")
    if stats["differing"] > max_differing * len(ref):
        faults.append(f"{stats['differing']} samples differ (at most {max_differing:.2%})")
    return faults, stats


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("reference", type=pathlib.Path)
    ap.add_argument("other", type=pathlib.Path)
    ap.add_argument("--max-step", type=int, default=1)
    ap.add_argument("--max-differing", type=float, default=0.005,
                    help="largest fraction of samples that may differ")
    args = ap.parse_args(argv)

    ref_names = sorted(p.name for p in args.reference.glob("*.wav"))
    other_names = sorted(p.name for p in args.other.glob("*.wav"))
    if not ref_names or ref_names != other_names:
        print(f"compare: different WAV files: {ref_names} vs {other_names}")
        return 1
    failed = 0
    print(f"{'file':<28} {'samples':>8} {'differing':>9} {'max step':>8}")
    for name in ref_names:
        try:
            faults, stats = compare(args.reference / name, args.other / name,
                                    args.max_step, args.max_differing)
        except ValueError as error:
            faults, stats = [str(error)], {"samples": 0, "differing": -1, "step": -1}
        print(f"{name:<28} {stats['samples']:>8} {stats['differing']:>9} {stats['step']:>8}"
              + ("" if not faults else "  FAIL: " + "; ".join(faults)))
        failed += bool(faults)
    print(f"compare: {len(ref_names) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

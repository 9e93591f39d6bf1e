#!/usr/bin/python3
"""Runs the reference synthesizer on a model file and a phone-id sequence.

  synthesize.py MODEL --ids 1 5 7 3 [--speaker N] [--length-scale S]
                [--samples out.raw]

Prints the shape of every intermediate and the durations; writes the 16-bit
samples (little-endian, no header) when --samples is given.
"""
import argparse
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from synth import Synthesizer  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("model")
    ap.add_argument("--ids", type=int, nargs="+", required=True)
    ap.add_argument("--speaker", type=int, default=0)
    ap.add_argument("--length-scale", type=float, default=1.0)
    ap.add_argument("--samples")
    args = ap.parse_args()
    synth = Synthesizer(np.fromfile(args.model, dtype="<f4"))
    r = synth.infer_ids(args.ids, args.speaker, args.length_scale)
    for key in ("x", "m_p", "logs_p", "logw", "w", "w_ceil", "z_p", "z", "o"):
        print(f"{key:7s} {tuple(r[key].shape)}")
    print("durations", np.round(r["w"][:, 0].numpy(), 4).tolist())
    print("samples", len(r["samples"]))
    if args.samples:
        r["samples"].astype("<i2").tofile(args.samples)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Writes the English block of a model: the twelve tensors of the GRU
grapheme-to-phoneme network with random weights, as raw little-endian
float32 (matrices as rows, cols, then the values column by column; vectors
as n, then the values).

  english_block.py --out en.f32 [--hidden 32 --embed 16 --dec-embed 16 --seed 1]
  tools/write_model.py --preset tiny --set header.frontend_type=1 \\
      --english-block en.f32 --out en_model.bin

Also imported by the reference (read_block) and the tests (tensors, floats).
"""
import argparse
import sys
from collections import OrderedDict

import numpy as np

PHONEMES = 74  # V: output classes, one per phoneme id
GRAPHEMES = 29

# Stored order; "matrix" or "vector" record.
LAYOUT = [
    ("encEmbedding", "matrix"), ("encWeightIh", "matrix"), ("encWeightHh", "matrix"),
    ("encBiasIh", "vector"), ("encBiasHh", "vector"),
    ("decEmbedding", "matrix"), ("decWeightIh", "matrix"), ("decWeightHh", "matrix"),
    ("decBiasIh", "vector"), ("decBiasHh", "vector"),
    ("fcWeight", "matrix"), ("fcBias", "vector"),
]


def random_tensors(hidden=32, embed=16, dec_embed=16, graphemes=GRAPHEMES,
                   phonemes=PHONEMES, seed=1, scale=1.0):
    """The twelve tensors in stored order; weights uniform in +-scale/sqrt(H)
    as a freshly initialised GRU has them, embeddings standard normal."""
    rng = np.random.default_rng(seed)
    k = scale / np.sqrt(max(hidden, 1))

    def uniform(*shape):
        return rng.uniform(-k, k, size=shape).astype(np.float32)

    h3 = 3 * hidden
    return OrderedDict([
        ("encEmbedding", rng.standard_normal((graphemes, embed)).astype(np.float32)),
        ("encWeightIh", uniform(h3, embed)),
        ("encWeightHh", uniform(h3, hidden)),
        ("encBiasIh", uniform(h3)),
        ("encBiasHh", uniform(h3)),
        ("decEmbedding", rng.standard_normal((phonemes, dec_embed)).astype(np.float32)),
        ("decWeightIh", uniform(h3, dec_embed)),
        ("decWeightHh", uniform(h3, hidden)),
        ("decBiasIh", uniform(h3)),
        ("decBiasHh", uniform(h3)),
        ("fcWeight", uniform(PHONEMES, hidden)),
        ("fcBias", uniform(PHONEMES)),
    ])


def floats(tensors, size_fraction=0.0):
    """The block as one float32 array, tensors in the given order; every
    size is stored size_fraction beyond its value (the reader truncates)."""
    out = []
    for (name, kind), (given, t) in zip(LAYOUT, tensors.items()):
        assert name == given, f"{given} where {name} belongs"
        t = np.asarray(t, dtype=np.float32)
        if kind == "matrix":
            out.append(np.array(t.shape, dtype=np.float32) + np.float32(size_fraction))
            out.append(t.flatten(order="F"))
        else:
            out.append(np.array([t.size + size_fraction], dtype=np.float32))
            out.append(t.reshape(-1))
    return np.concatenate(out).astype("<f4")


def read_block(data):
    """Tensors of a block (float array); returns (tensors, floats used)."""
    data = np.asarray(data, dtype=np.float32)
    pos = 0
    tensors = OrderedDict()
    for name, kind in LAYOUT:
        if kind == "matrix":
            rows, cols = int(data[pos]), int(data[pos + 1])
            pos += 2
            tensors[name] = data[pos:pos + rows * cols].reshape((rows, cols), order="F")
            pos += rows * cols
        else:
            n = int(data[pos])
            pos += 1
            tensors[name] = data[pos:pos + n].copy()
            pos += n
    return tensors, pos


def write_block(path, **sizes):
    block = floats(random_tensors(**sizes))
    block.tofile(path)
    return block


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--out", required=True, help="raw float32 file to write")
    ap.add_argument("--hidden", type=int, default=32, help="H, hidden width of encoder and decoder")
    ap.add_argument("--embed", type=int, default=16, help="E, encoder input width")
    ap.add_argument("--dec-embed", type=int, default=16, help="D, decoder input width")
    ap.add_argument("--graphemes", type=int, default=GRAPHEMES, help="G, at least 29")
    ap.add_argument("--phonemes", type=int, default=PHONEMES, help="P, at least 74")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--scale", type=float, default=1.0, help="weight range times 1/sqrt(H)")
    args = ap.parse_args(argv)
    block = write_block(args.out, hidden=args.hidden, embed=args.embed, dec_embed=args.dec_embed,
                        graphemes=args.graphemes, phonemes=args.phonemes, seed=args.seed,
                        scale=args.scale)
    print(f"{args.out}: {block.size} floats")
    return 0


if __name__ == "__main__":
    sys.exit(main())

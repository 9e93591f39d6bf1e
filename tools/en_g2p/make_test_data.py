#!/usr/bin/python3
"""Writes the data of the English front end's comparison tests:

  en_block.f32     an English block with random weights
  en_expected.txt  one line per case text: the text in hex, a tab, the ids
                   the reference gives for it
  gru_cell.f32     one GRU step and torch.nn.GRUCell's result
  gru_seq.f32      a GRU sequence and torch.nn.GRU's states

  make_test_data.py --cases reference_texts.txt --out-dir DIR

Case lines hold the text with Python byte escapes (\\xNN, \\t, ...); lines
starting with "#" and empty lines are skipped.

The network's greedy choice turns a tiny numeric difference into a different
id when two logits nearly tie, so the seed of the weights is the first one
for which every decoder step of every case has a top-two gap of at least
MIN_MARGIN, about a hundred times the difference float32 implementations
show.
"""
import argparse
import codecs
import sys
from pathlib import Path

import numpy as np
import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
import english_block  # noqa: E402
import g2p_reference as ref  # noqa: E402

MIN_MARGIN = 1e-4
SIZES = dict(hidden=32, embed=16, dec_embed=12, graphemes=31, phonemes=77, scale=3.0)
# Raises the end symbol's bias so that some predictions stop before 20 ids.
END_BIAS = 0.8


def read_cases(path):
    cases = []
    for line in Path(path).read_text("utf-8").split("\n"):
        if line and not line.startswith("#"):
            cases.append(codecs.escape_decode(line.encode("utf-8"))[0])
    return cases


def choose_block(cases, lexicon):
    for seed in range(1, 1000):
        tensors = english_block.random_tensors(seed=seed, **SIZES)
        tensors["fcBias"][ref.END_PHONEME] += END_BIAS
        network = ref.Network(tensors)
        expected = [ref.text_to_ids(text, lexicon, network) for text in cases]
        if min(network.margins, default=1.0) >= MIN_MARGIN:
            return seed, tensors, expected
    raise SystemExit("make_test_data: no seed gives clear decoder choices")


def column_major(t):
    return np.asarray(t, dtype=np.float32).flatten(order="F")


def gru_cases(out_dir):
    torch.manual_seed(11)
    inputs, hidden, steps = 6, 5, 7
    cell = torch.nn.GRUCell(inputs, hidden)
    weights = [p.detach() for p in (cell.weight_ih, cell.weight_hh, cell.bias_ih, cell.bias_hh)]
    # Inputs large enough to drive some gates into saturation.
    x, h = 3 * torch.randn(inputs), torch.randn(hidden)
    step = cell(x[None], h[None])[0].detach()
    np.concatenate([[inputs, hidden], x, h] + [column_major(w) for w in weights] + [step]
                   ).astype("<f4").tofile(out_dir / "gru_cell.f32")

    seq = torch.nn.GRU(inputs, hidden, batch_first=True)
    with torch.no_grad():
        for mine, theirs in zip(weights, (seq.weight_ih_l0, seq.weight_hh_l0,
                                          seq.bias_ih_l0, seq.bias_hh_l0)):
            theirs.copy_(mine)
    xs, h0 = torch.randn(steps, inputs), torch.randn(hidden)
    states, _ = seq(xs[None], h0[None, None])
    np.concatenate([[steps, inputs, hidden], column_major(xs), h0] +
                   [column_major(w) for w in weights] + [column_major(states[0].detach())]
                   ).astype("<f4").tofile(out_dir / "gru_seq.f32")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--cases", required=True)
    ap.add_argument("--out-dir", required=True, type=Path)
    args = ap.parse_args(argv)
    args.out_dir.mkdir(parents=True, exist_ok=True)

    cases = read_cases(args.cases)
    seed, tensors, expected = choose_block(cases, ref.load_lexicon())
    english_block.floats(tensors).tofile(args.out_dir / "en_block.f32")
    with open(args.out_dir / "en_expected.txt", "w") as f:
        for text, ids in zip(cases, expected):
            f.write(text.hex() + "\t" + " ".join(map(str, ids)) + "\n")
    gru_cases(args.out_dir)
    print(f"make_test_data: {len(cases)} cases, weights of seed {seed}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Second implementation of the English front end, for comparison tests:
text to symbol ids with the built-in lexicon (read from the generated
sources in src/frontend_en) and the GRU grapheme-to-phoneme network in
PyTorch, float32 throughout.

  g2p_reference.py --block en.f32 TEXT...     prints one id line per text
"""
import argparse
import re
import sys
from pathlib import Path

import numpy as np
import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
import english_block  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent.parent
SOURCES = ROOT / "src" / "frontend_en"

SYMBOLS = (
    "_;:,.!?\u00a1\u00bf\u2014\u2026\"\u00ab\u00bb\u201c\u201d" " "
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    "\u0251\u0250\u0252\u00e6\u0253\u0299\u03b2\u0254\u0255\u00e7"
    "\u0257\u0256\u00f0\u02a4\u0259\u0258\u025a\u025b\u025c\u025d"
    "\u025e\u025f\u0284\u0261\u0260\u0262\u029b\u0266\u0267\u0127"
    "\u0265\u029c\u0268\u026a\u029d\u026d\u026c\u026b\u026e\u029f"
    "\u0271\u026f\u0270\u014b\u0273\u0272\u0274\u00f8\u0275\u0278"
    "\u03b8\u0153\u0276\u0298\u0279\u027a\u027e\u027b\u0280\u0281"
    "\u027d\u0282\u0283\u0288\u02a7\u0289\u028a\u028b\u2c71\u028c"
    "\u0263\u0264\u028d\u03c7\u028e\u028f\u0291\u0290\u0292\u0294"
    "\u02a1\u0295\u02a2\u01c0\u01c1\u01c2\u01c3\u02c8\u02cc\u02d0"
    "\u02d1\u02bc\u02b4\u02b0\u02b1\u02b2\u02b7\u02e0\u02e4\u02de"
    "\u2193\u2191\u2192\u2197\u2198'\u0329'\u1d7b")
assert len(SYMBOLS) == 178

PUNCTUATION = [c.encode("utf-8") for c in SYMBOLS[:16]]
DIGITS = [b" zero ", b" one ", b" two ", b" three ", b" four ",
          b" five ", b" six ", b" seven ", b" eight ", b" nine "]
WHITE = b" \t\n\v\f\r"

PHONEME_NAMES = ["<pad>", "<unk>", "<s>", "</s>"] + (
    "AA0 AA1 AA2 AE0 AE1 AE2 AH0 AH1 AH2 AO0 AO1 AO2 AW0 AW1 AW2 AY0 AY1 AY2 B CH D DH "
    "EH0 EH1 EH2 ER0 ER1 ER2 EY0 EY1 EY2 F G HH IH0 IH1 IH2 IY0 IY1 IY2 JH K L M N NG "
    "OW0 OW1 OW2 OY0 OY1 OY2 P R S SH T TH UH0 UH1 UH2 UW UW0 UW1 UW2 V W Y Z ZH").split()
assert len(PHONEME_NAMES) == 74
ARPABET_TO_IPA = {
    "aa": "\u0251", "ae": "\u00e6", "ah": "\u0259", "ao": "\u0254", "aw": "a\u028a",
    "ay": "a\u026a", "ch": "\u02a7", "dh": "\u00f0", "eh": "\u025b", "er": "\u0259r",
    "ey": "e\u026a", "hh": "h", "ih": "\u026a", "iy": "i", "jh": "\u02a4", "ng": "\u014b",
    "ow": "o\u028a", "oy": "\u0254\u026a", "sh": "\u0283", "th": "\u03b8", "uh": "\u028a",
    "uw": "u", "y": "j", "zh": "\u0292",
}
END_PHONEME = 3
MAX_STEPS = 20


def load_lexicon(sources=SOURCES):
    """word bytes -> IPA str, parsed from the committed C++ literals."""
    words = [re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]), line[1:-2])
             for line in (sources / "alphabet.cpp").read_bytes().split(b"\n")
             if line.startswith(b'"')]
    prons = [re.sub(r"\\u([0-9A-F]{4})", lambda m: chr(int(m.group(1), 16)), line[2:-2])
             for line in (sources / "ipa.cpp").read_text("ascii").split("\n")
             if line.startswith('L"')]
    assert len(words) == len(prons) == 125000
    lexicon = {}
    for w, p in zip(words, prons):
        lexicon.setdefault(w, p)
    return lexicon


def gru_cell(x, h, w_ih, w_hh, b_ih, b_hh):
    """x: (I,), h: (H,) -> (H,); gates r, z, n in thirds of the 3H rows."""
    gi = w_ih @ x + b_ih
    gh = w_hh @ h + b_hh
    hidden = h.shape[0]
    r = torch.sigmoid(gi[:hidden] + gh[:hidden])
    z = torch.sigmoid(gi[hidden:2 * hidden] + gh[hidden:2 * hidden])
    n = torch.tanh(gi[2 * hidden:] + r * gh[2 * hidden:])
    return z * h + (1 - z) * n


def gru(inputs, w_ih, w_hh, b_ih, b_hh, h0):
    """inputs: (T, I) -> states (T, H)."""
    h, states = h0, []
    for x in inputs:
        h = gru_cell(x, h, w_ih, w_hh, b_ih, b_hh)
        states.append(h)
    return torch.stack(states)


class Network:
    def __init__(self, tensors):
        t = {k: torch.from_numpy(np.asarray(v, dtype=np.float32)) for k, v in tensors.items()}
        self.t = t
        self.hidden = t["encWeightHh"].shape[1]
        self.margins = []  # top-two logit gap of every decoder step

    def predict(self, word):
        t = self.t
        ids = [3 + b - ord("a") if ord("a") <= b <= ord("z") else 1 for b in word] + [2]
        states = gru(t["encEmbedding"][ids], t["encWeightIh"], t["encWeightHh"],
                     t["encBiasIh"], t["encBiasHh"], torch.zeros(self.hidden))
        h = states[-1]
        x = t["decEmbedding"][2]
        result = []
        for _ in range(MAX_STEPS):
            h = gru_cell(x, h, t["decWeightIh"], t["decWeightHh"], t["decBiasIh"], t["decBiasHh"])
            logits = t["fcWeight"] @ h + t["fcBias"]
            top = torch.topk(logits, 2).values
            self.margins.append(float(top[0] - top[1]))
            k = int(torch.argmax(logits))  # first maximum
            if k == END_PHONEME:
                break
            result.append(k)
            x = t["decEmbedding"][k]
        return result


def replace_num(text):
    return b"".join(DIGITS[c - 48] if 48 <= c <= 57 else bytes([c]) for c in text)


def pre_process(text):
    units = []
    for token in re.split(rb"[ \t\n\v\f\r]+", text):
        if not token:
            continue
        for mark in PUNCTUATION:
            if token.endswith(mark):
                units += [(1, token[:-len(mark)]), (0, mark)]
                break
        else:
            units.append((1, token))
    return units


def s2ws(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        return data[:e.start].decode("utf-8")


def lower_ascii(word):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in word)


def phoneme_entry(ids):
    entry = ""
    for k in ids:
        name = re.sub("[0-9]", "", PHONEME_NAMES[k] if k < len(PHONEME_NAMES) else "")
        name = name.translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                            "abcdefghijklmnopqrstuvwxyz"))
        entry += ARPABET_TO_IPA.get(name, name)
    return entry


def text_to_ids(text, lexicon, network):
    entries = []
    for kind, unit in pre_process(replace_num(text)):
        if kind != 1:
            entries.append(s2ws(unit))
            continue
        word = lower_ascii(unit)
        if word in lexicon:
            entries.append(lexicon[word])
        elif len(word) > 3:
            entries.append(phoneme_entry(network.predict(word)))
        else:
            entries += [chr(b) for b in word]
    ids = []
    for entry in entries:
        for c in entry:
            ids += [0, SYMBOLS.index(c)] if c in SYMBOLS else [16]
        ids += [0, 16]
    return ids


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--block", required=True, help="English block (raw float32)")
    ap.add_argument("texts", nargs="+")
    args = ap.parse_args(argv)
    tensors, _ = english_block.read_block(np.fromfile(args.block, dtype="<f4"))
    network, lexicon = Network(tensors), load_lexicon()
    for text in args.texts:
        print(" ".join(map(str, text_to_ids(text.encode("utf-8", "surrogateescape"),
                                            lexicon, network))))
    return 0


if __name__ == "__main__":
    sys.exit(main())

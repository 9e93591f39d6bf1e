#!/usr/bin/python3
"""Builds the five word-segmenter resources from public Debian data.

Source: the word list with weights of the input-method schema package
rime-data-pinyin-simp (Apache-2.0, derived from the Android Pinyin IME; the
licence is checked against the package's copyright file on every run).

Writes into the output directory:
  dictionary.txt       "word frequency tag" per line (tag "x": the source
                       carries no part of speech)
  hmm_model.txt        B/E/M/S model trained on the dictionary's words
  user_dictionary.txt  the hand-made user words beside this script
  idf.txt              "word idf" per line, idf = ln(total / frequency)
  stop_words.txt       the hand-made list of function words beside this script
  SOURCE.txt           where the data comes from and under which licence

Usage: build_resources.py --out DIR [--source DICT_YAML] [--copyright FILE]
"""

import argparse
import collections
import math
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The resources in the order of a model's segmenter group.
SEGMENTER_GROUP_FILES = ["dictionary.txt", "hmm_model.txt", "user_dictionary.txt",
                         "idf.txt", "stop_words.txt"]
DEFAULT_SOURCE = "/usr/share/rime-data/pinyin_simp.dict.yaml"
DEFAULT_COPYRIGHT = "/usr/share/doc/rime-data-pinyin-simp/copyright"
# The segmenter's floor weight: finite, so it adds like any log value.
FLOOR = -3.14e100
B, E, M, S = range(4)
# Characters the resource formats cannot carry inside a word: field and pair
# separators of the text formats, and the segmenter's separator characters.
FORBIDDEN = set(" \t\n\r\v\f,:") | {"\uff0c", "\u3002"}


def check_licence(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if "License: Apache-2.0" not in text:
        sys.exit("build_resources: %s does not state Apache-2.0" % path)


def read_word_weights(path):
    """Sums the weights of every reading of a word (the list has one line
    per reading)."""
    weights = collections.Counter()
    in_body = False
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line == "...":
                in_body = True
                continue
            if not in_body or not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) < 3:
                continue
            word = fields[0]
            if any(ord(c) < 0x80 or c in FORBIDDEN for c in word):
                continue
            weights[word] += int(fields[2])
    if not weights:
        sys.exit("build_resources: no words in %s" % path)
    # Zero-weight readings are rare characters; they stay in the dictionary
    # at the smallest usable frequency, since 0 has no logarithm.
    return {w: max(f, 1) for w, f in weights.items()}


def log_ratio(count, total):
    return math.log(count / total) if count > 0 else FLOOR


def train_hmm(freqs):
    """Single characters are S, longer words B M... E; every word counts with
    its frequency. Words follow each other independently, so the move out of
    a word (from E or S) goes to B or S as a word starts."""
    emit = [collections.Counter() for _ in range(4)]
    start = [0.0] * 4
    trans = [[0.0] * 4 for _ in range(4)]
    for word, f in freqs.items():
        if len(word) == 1:
            emit[S][word] += f
            start[S] += f
            continue
        start[B] += f
        emit[B][word[0]] += f
        emit[E][word[-1]] += f
        for c in word[1:-1]:
            emit[M][c] += f
        if len(word) == 2:
            trans[B][E] += f
        else:
            trans[B][M] += f
            trans[M][M] += f * (len(word) - 3)
            trans[M][E] += f
    trans[E][B] = trans[S][B] = start[B]
    trans[E][S] = trans[S][S] = start[S]
    total_start = sum(start)
    start_w = [log_ratio(v, total_start) for v in start]
    trans_w = [[log_ratio(v, sum(row)) for v in row] for row in trans]
    emit_w = []
    for counts in emit:
        total = sum(counts.values())
        emit_w.append({c: math.log(n / total) for c, n in sorted(counts.items())})
    return start_w, trans_w, emit_w


def write_hmm(path, start_w, trans_w, emit_w):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("# B E M S: start weights, then the transition rows from B, E, M, S,\n")
        f.write("# then the emission lines of B, E, M, S (natural logarithms).\n")
        f.write(" ".join(repr(v) for v in start_w) + "\n")
        for row in trans_w:
            f.write(" ".join(repr(v) for v in row) + "\n")
        for state in emit_w:
            f.write(",".join("%s:%r" % (c, v) for c, v in state.items()) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--copyright", default=DEFAULT_COPYRIGHT)
    args = parser.parse_args()

    check_licence(args.copyright)
    freqs = read_word_weights(args.source)
    os.makedirs(args.out, exist_ok=True)
    words = sorted(freqs)

    with open(os.path.join(args.out, "dictionary.txt"), "w", encoding="utf-8",
              newline="\n") as f:
        for w in words:
            f.write("%s %d x\n" % (w, freqs[w]))

    total = float(sum(freqs.values()))
    with open(os.path.join(args.out, "idf.txt"), "w", encoding="utf-8", newline="\n") as f:
        for w in words:
            f.write("%s %r\n" % (w, math.log(total / freqs[w])))

    write_hmm(os.path.join(args.out, "hmm_model.txt"), *train_hmm(freqs))
    shutil.copyfile(os.path.join(HERE, "user_dict.txt"),
                    os.path.join(args.out, "user_dictionary.txt"))
    shutil.copyfile(os.path.join(HERE, "stop_words.txt"),
                    os.path.join(args.out, "stop_words.txt"))
    with open(os.path.join(args.out, "SOURCE.txt"), "w", encoding="utf-8") as f:
        f.write("dictionary.txt, hmm_model.txt and idf.txt are derived from the word\n"
                "list of the Debian package rime-data-pinyin-simp (%s),\n"
                "licensed under the Apache License 2.0 (derived from the Android\n"
                "Pinyin IME). user_dictionary.txt and stop_words.txt are hand-made.\n"
                % os.path.basename(args.source))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Second, independent implementation of the Chinese text to phone-id step.

It reads the same hanzi readings (from Unihan through generate_readings) and
the phone tables derived by rule (phone_tables), and converts a text with its
segmenter word list and a polyphone dictionary into phone ids, so the C++
front end's output can be checked against it.

Single text:
  reference_convert.py --text-file T --words-json W.json \
      --poly-words PW --poly-readings PR
  W.json is a JSON array of the words (strings). Prints the ids, blank
  separated, on one line.
Many texts:
  reference_convert.py --batch CASES --poly-words PW --poly-readings PR
  Each line of CASES is the hex of the text's bytes, then one tab-separated
  field per word holding the hex of the word's bytes (a line with the text
  alone has no words). Prints one line of ids per case.
Tables:
  reference_convert.py --dump-tables
  Prints "phone SYMBOL ID" and "syllable KEY INITIAL FINAL" lines.
"""

import argparse
import json
import sys

import generate_readings
import phone_tables

SIL, EOS = "sil", "eos"
HANZI_FIRST, HANZI_LAST = 0x4E00, 0x9FA5
NO_READING = "-"


def is_hanzi(unit):
    return HANZI_FIRST <= unit <= HANZI_LAST


def first_utf16_unit(cp):
    return cp if cp <= 0xFFFF else 0xD800 + ((cp - 0x10000) >> 10)


def decode(data):
    """Code points of UTF-8 bytes, or None when they are not valid UTF-8."""
    try:
        return [ord(c) for c in data.decode("utf-8", errors="strict")]
    except UnicodeDecodeError:
        return None


def stream_lines(data):
    """Lines as a line-by-line reader returns them: no line after a final LF."""
    if not data:
        return []
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return lines


def readings_of_line(line):
    """Readings before each comma; nothing without a comma or with a leading one."""
    if b"," not in line or line.startswith(b","):
        return []
    return line.split(b",")[:-1]


def load_polyphones(word_data, reading_data):
    """Word (bytes) -> reading list (bytes); the first line of a word wins."""
    words = stream_lines(word_data)
    reading_lines = stream_lines(reading_data)
    table = {}
    for n, word in enumerate(words):
        line = reading_lines[n] if n < len(reading_lines) else b""
        table.setdefault(word, readings_of_line(line))
    return table


class Reference:
    def __init__(self, entries=None):
        self.entries = entries if entries is not None else generate_readings.build_entries()
        self.ids = phone_tables.phone_ids()
        self.syllables = phone_tables.syllable_table()
        self.digits = {ord(k): ord(v) for k, v in phone_tables.DIGITS.items()}

    def id_of(self, symbol):
        return self.ids.get(symbol, 0)

    def character_pieces(self, cp):
        """First blank-separated piece of the character's table entry, or '-'."""
        unit = first_utf16_unit(cp)
        unit = self.digits.get(unit, unit)
        if not is_hanzi(unit):
            return NO_READING
        return self.entries[unit - HANZI_FIRST].split(" ")[0]

    @staticmethod
    def word_key(cps, raw):
        """A word keeps its bytes if all hanzi; else each non-hanzi is 'AAA'."""
        if all(is_hanzi(first_utf16_unit(cp)) for cp in cps):
            return raw, len(cps)
        key = b"".join(chr(cp).encode("utf-8") if is_hanzi(first_utf16_unit(cp))
                       else b"AAA" for cp in cps)
        return key, len(key) // 3

    def word_spans(self, words):
        """(key, first character index, end index) per word; [] if one is bad."""
        spans = []
        start = 0
        for raw in words:
            cps = decode(raw)
            if cps is None:
                return []
            key, length = self.word_key(cps, raw)
            spans.append((key, start, start + length))
            start += length
        return spans

    def choose_reading(self, default, j, spans, polyphones):
        for key, start, end in spans:
            if start <= j < end:
                readings = polyphones.get(key, [])
                position = j - start
                if position < len(readings):
                    return readings[position].decode("latin-1")
                return default
        return ""

    def syllable_ids(self, reading):
        if not reading:
            return []
        syllable, tone = reading[:-1], reading[-1]
        if syllable not in self.syllables:
            return []
        initial, final = self.syllables[syllable]
        return [self.id_of(initial), self.id_of(final + tone), self.id_of("#0")]

    def convert(self, text, words, polyphones):
        """Phone ids of the text (bytes) with its words (list of bytes)."""
        if text.startswith(b"\xef\xbb\xbf"):
            text = text[3:]
        cps = decode(text)
        if not cps:
            return [self.id_of(SIL), self.id_of(SIL), self.id_of(EOS)]
        spans = self.word_spans(words)
        ids = [self.id_of(SIL)]
        for j, cp in enumerate(cps):
            piece = self.character_pieces(cp).replace("u:", "v")
            if piece == NO_READING:
                ids += [self.id_of(SIL)] * 2
                continue
            if "," in piece:
                default = piece.split(",")[0]
                reading = self.choose_reading(default, j, spans, polyphones)
            else:
                reading = piece
            ids += self.syllable_ids(reading)
        return ids + [self.id_of(SIL), self.id_of(EOS)]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def parse_case(line):
    fields = line.rstrip("\n").split("\t")
    return bytes.fromhex(fields[0]), [bytes.fromhex(w) for w in fields[1:]]


def dump_tables():
    for symbol, i in sorted(phone_tables.phone_ids().items(), key=lambda kv: kv[1]):
        print("phone", symbol, i)
    for key, (initial, final) in sorted(phone_tables.syllable_table().items()):
        print("syllable", key, initial, final)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--text-file")
    parser.add_argument("--words-json")
    parser.add_argument("--batch")
    parser.add_argument("--poly-words")
    parser.add_argument("--poly-readings")
    parser.add_argument("--dump-tables", action="store_true")
    args = parser.parse_args()
    if args.dump_tables:
        dump_tables()
        return
    polyphones = load_polyphones(
        read_bytes(args.poly_words) if args.poly_words else b"",
        read_bytes(args.poly_readings) if args.poly_readings else b"")
    reference = Reference()
    if args.batch:
        with open(args.batch, encoding="ascii") as f:
            for line in f:
                text, words = parse_case(line)
                print(" ".join(map(str, reference.convert(text, words, polyphones))))
        return
    if not args.text_file:
        parser.error("give --text-file, --batch or --dump-tables")
    words = []
    if args.words_json:
        with open(args.words_json, encoding="utf-8") as f:
            words = [w.encode("utf-8") for w in json.load(f)]
    ids = reference.convert(read_bytes(args.text_file), words, polyphones)
    print(" ".join(map(str, ids)))


if __name__ == "__main__":
    sys.exit(main())

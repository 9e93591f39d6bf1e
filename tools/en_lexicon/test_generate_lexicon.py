"""Checks the ARPAbet to IPA conversion and the word order of the lexicon
generator (the dictionary itself is needed only to regenerate)."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import generate_lexicon as gen  # noqa: E402


class ArpabetToIpa(unittest.TestCase):
    def test_pronunciations(self):
        cases = [
            ("one syllable carries no mark", "DH AH0", "\u00f0\u0259"),
            ("stressed single syllable", "EH1 K S", "\u025bks"),
            ("affricates are single characters", "JH AH1 JH", "\u02a4\u0259\u02a4"),
            ("ch", "CH IH1 P", "\u02a7\u026ap"),
            ("r-coloured vowel is schwa r", "M IH1 S T ER0", "\u02c8m\u026ast\u0259r"),
            ("g is the ASCII letter", "G OW1 L D AH0 N", "\u02c8go\u028ald\u0259n"),
            ("mark before the onset", "HH AH0 L OW1", "h\u0259\u02c8lo\u028a"),
            ("illegal cluster splits", "W EH1 L N OW1 N", "\u02c8w\u025bl\u02c8no\u028an"),
            ("maximal onset takes s t r", "AE0 B S T R AE1 K T", "\u00e6b\u02c8str\u00e6kt"),
            ("ng never starts a syllable", "S IH1 NG ER0", "\u02c8s\u026a\u014b\u0259r"),
            ("secondary stress", "AH2 N D ER0 S T AE1 N D",
             "\u02cc\u0259nd\u0259r\u02c8st\u00e6nd"),
            ("vowel-initial word", "EH1 K S T R AH0", "\u02c8\u025bkstr\u0259"),
            ("diphthongs", "AY1 OY2 AW0", "\u02c8a\u026a\u02cc\u0254\u026aa\u028a"),
        ]
        for name, arpabet, ipa in cases:
            with self.subTest(name):
                self.assertEqual(gen.arpabet_to_ipa(arpabet), ipa)

    def test_unknown_phone_is_refused(self):
        for bad in ["QQ", "AH", "K1", "AH7"]:
            with self.subTest(bad), self.assertRaises(ValueError):
                gen.arpabet_to_ipa(bad)


class WordOrder(unittest.TestCase):
    def test_underscore_sorts_after_letters(self):
        words = ["air_force", "airz", "air", "air-bag", "air's", "air.", "a\ufffd"]
        self.assertEqual(sorted(words, key=gen.sort_key),
                         ["air", "air's", "air-bag", "air.", "airz", "air_force", "a\ufffd"])

    def test_cut_keeps_the_shortest_words(self):
        dictionary = {"b": "B IY1", "b(2)": "B AH0", "aaa": "AH0", "cc": "S IY1 # name"}
        original, gen.LEXICON_SIZE = gen.LEXICON_SIZE, 2
        try:
            kept = gen.select_words(dictionary)
        finally:
            gen.LEXICON_SIZE = original
        self.assertEqual(kept, {"b": "B IY1", "cc": "S IY1"})

    def test_literals_escape_non_ascii(self):
        self.assertEqual(gen.c_string("a\ufffd\"1"), '"a\\357\\277\\275\\0421"')
        self.assertEqual(gen.c_wide_string("\u02c8ab"), 'L"\\u02C8ab"')


if __name__ == "__main__":
    unittest.main()

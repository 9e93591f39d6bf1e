"""Checks the PyTorch GRU reference against torch.nn.GRUCell / torch.nn.GRU,
the block writer's layout, and the reference pipeline on known texts."""
import sys
import unittest
from pathlib import Path

import numpy as np
import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
import english_block  # noqa: E402
import g2p_reference as ref  # noqa: E402


class GruAgainstTorch(unittest.TestCase):
    def setUp(self):
        torch.manual_seed(3)
        self.cell = torch.nn.GRUCell(5, 7)
        self.weights = [p.detach() for p in
                        (self.cell.weight_ih, self.cell.weight_hh, self.cell.bias_ih, self.cell.bias_hh)]

    def test_cell_matches_gru_cell(self):
        x, h = torch.randn(5), torch.randn(7)
        expected = self.cell(x[None], h[None])[0].detach()
        torch.testing.assert_close(ref.gru_cell(x, h, *self.weights), expected, rtol=0, atol=1e-6)

    def test_sequence_matches_gru(self):
        net = torch.nn.GRU(5, 7, batch_first=True)
        with torch.no_grad():
            for mine, theirs in zip(self.weights, (net.weight_ih_l0, net.weight_hh_l0,
                                                   net.bias_ih_l0, net.bias_hh_l0)):
                theirs.copy_(mine)
        inputs, h0 = torch.randn(6, 5), torch.randn(7)
        expected, _ = net(inputs[None], h0[None, None])
        torch.testing.assert_close(ref.gru(inputs, *self.weights, h0), expected[0].detach(),
                                   rtol=0, atol=1e-6)


class BlockLayout(unittest.TestCase):
    def test_round_trip_and_size(self):
        tensors = english_block.random_tensors(hidden=3, embed=2, dec_embed=4, graphemes=30,
                                               phonemes=75, seed=5)
        block = english_block.floats(tensors)
        weights = sum(t.size for t in tensors.values())
        self.assertEqual(block.size, 19 + weights)
        back, used = english_block.read_block(block)
        self.assertEqual(used, block.size)
        for name, t in tensors.items():
            np.testing.assert_array_equal(back[name], t, err_msg=name)

    def test_matrix_is_stored_column_by_column(self):
        tensors = english_block.random_tensors(hidden=1, embed=2)
        block = english_block.floats(tensors)
        emb = tensors["encEmbedding"]
        self.assertEqual(list(block[:2]), [29, 2])
        self.assertEqual(block[2 + 1], emb[1, 0])     # row 1, column 0
        self.assertEqual(block[2 + 29], emb[0, 1])    # row 0, column 1


class Pipeline(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lexicon = ref.load_lexicon()
        cls.network = ref.Network(english_block.random_tensors(hidden=8, embed=4, dec_embed=4))

    def ids(self, text):
        return ref.text_to_ids(text.encode("utf-8"), self.lexicon, self.network)

    def test_worked_example(self):
        self.assertEqual(self.ids("I am 7."), [
            0, 43, 0, 102, 0, 16, 0, 72, 0, 55, 0, 16,
            0, 156, 0, 61, 0, 86, 0, 64, 0, 83, 0, 56, 0, 16, 0, 4, 0, 16])

    def test_punctuation_and_spelling(self):
        self.assertEqual(self.ids(","), [0, 3, 0, 16])
        self.assertEqual(self.ids("\u2026"), [0, 10, 0, 16])
        self.assertEqual(self.ids("xq"), [0, 66, 0, 16, 0, 59, 0, 16])
        self.assertEqual(self.ids("-d"), [16, 0, 16, 0, 46, 0, 16])
        self.assertEqual(self.ids("\u00e9"), [16, 0, 16, 16, 0, 16])


if __name__ == "__main__":
    unittest.main()

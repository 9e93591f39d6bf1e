"""Float stream with named block ranges: the one place that knows the file's
byte order, the column-by-column matrix order and the weight permutations."""
from contextlib import contextmanager
from dataclasses import dataclass

import numpy as np


@dataclass
class BlockRange:
    """Floats [start, end) of one block; path names its nesting ("decoder/ups0")."""
    path: str
    start: int
    end: int


def conv1d_stored(weight):
    """Conv weight [out, in, K] in file order: per output channel, tap-major
    (tap m, input channel ch at m * in + ch)."""
    w = np.asarray(weight, dtype=np.float32)
    return w.transpose(0, 2, 1).ravel()


def conv1d_transposed_stored(weight):
    """Transposed-conv weight [in, out, K] in file order: input channel ch,
    tap k, output channel o at ch + in * (k + K * o)."""
    w = np.asarray(weight, dtype=np.float32)
    return w.transpose(1, 2, 0).ravel()


def column_major(matrix):
    return np.asarray(matrix, dtype=np.float32).ravel(order="F")


class ModelStream:
    """Accumulates the model file. Writers open nested blocks with block();
    param() lets a description override any hyper-parameter by its block path
    (used to write shapes that do not chain)."""

    def __init__(self, rng, overrides=None, count_fraction=0.0):
        self.buf = bytearray()
        self.rng = rng
        self.overrides = dict(overrides or {})
        # Added to every whole-number count (taken away from a negative
        # one): the reader truncates counts, so a fraction below 1 must
        # read as the same model.
        self.count_fraction = count_fraction
        self.ranges = []
        self._path = []

    @property
    def cursor(self):
        if len(self.buf) % 4:
            raise ValueError("stream is not float aligned")
        return len(self.buf) // 4

    def path(self, name=None):
        parts = self._path + ([name] if name else [])
        return "/".join(parts)

    def param(self, name, default):
        return self.overrides.get(self.path(name), default)

    @contextmanager
    def block(self, name):
        entry = BlockRange(self.path(name), self.cursor, -1)
        self.ranges.append(entry)
        self._path.append(name)
        try:
            yield
        finally:
            self._path.pop()
            entry.end = self.cursor

    def floats(self, values):
        arr = np.asarray(values, dtype="<f4").ravel()
        self.buf += arr.tobytes()

    def value(self, v):
        self.floats([v])

    def counts(self, values):
        """Integer fields (counts, sizes, flags, type numbers), stored with
        count_fraction; any other value is stored as it is."""
        out = []
        for v in values:
            f = float(v)
            if self.count_fraction and f.is_integer():
                f += self.count_fraction if f >= 0 else -self.count_fraction
            out.append(f)
        self.floats(out)

    def matrix(self, m):
        self.floats(column_major(m))

    def raw(self, data):
        self.buf += bytes(data)

    def pad_to_4(self):
        self.buf += b"\0" * (-len(self.buf) % 4)

    def normal(self, shape, fan_in, gain=1.0):
        std = gain / np.sqrt(max(fan_in, 1))
        return self.rng.normal(0.0, std, size=shape).astype(np.float32)

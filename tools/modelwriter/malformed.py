"""Deliberately broken variants of a written model, for the refusal tests."""
import copy
import math

import numpy as np

from .model import write_model


def truncated(model, float_count):
    """The model cut after float_count floats."""
    return model.data[: 4 * float_count]


def with_float(model, index, value):
    """The model with float `index` replaced (a count made negative or NaN)."""
    arr = bytearray(model.data)
    arr[4 * index: 4 * index + 4] = np.float32(value).astype("<f4").tobytes()
    return bytes(arr)


def boundary_truncations(model):
    """(label, float_count) for every block boundary short of the end: each
    block's start and end, once per position."""
    seen = set()
    out = []
    for path, start, end in model.block_ranges():
        for label, pos in ((f"start of {path}", start), (f"end of {path}", end)):
            if 0 < pos < model.float_count and pos not in seen:
                seen.add(pos)
                out.append((label, pos))
    return sorted(out, key=lambda x: x[1])


def inner_truncations(model, depth=None):
    """(label, float_count) one float into and one float short of the end of
    every block that is long enough."""
    out = []
    for path, start, end in model.block_ranges(depth):
        if end - start >= 3:
            out.append((f"inside {path}", start + 1))
            out.append((f"one short of {path}", end - 1))
    return out


def count_pokes(model, kinds=("conv", "layer_norm")):
    """(label, index) of count floats whose negative or NaN value makes the
    model malformed: the out_channels of convolutions and the channel count of
    layer normalisations."""
    out = []
    for path, start, end in model.block_ranges():
        leaf = path.rsplit("/", 1)[-1]
        is_norm = "norm" in leaf
        is_conv = leaf.endswith("conv") or leaf.rstrip("0123456789").endswith("conv") \
            or leaf.startswith("upsample") or leaf == "projection"
        if ("layer_norm" in kinds and is_norm) or ("conv" in kinds and is_conv and not is_norm):
            out.append((path, start))
    return out


def negative_and_nan(model, index):
    return [("negative", with_float(model, index, -3.0)),
            ("NaN", with_float(model, index, math.nan))]


def with_override(desc, path, value):
    """The description with one hyper-parameter replaced by block path, e.g.
    ("flow/layer0/output_conv/out_channels", 5): a shape that does not chain."""
    d = copy.deepcopy(desc)
    d.setdefault("overrides", {})[path] = value
    return write_model(d)


def with_header(desc, **header):
    """The description with header values replaced (unknown dp_type or
    decoder_type)."""
    d = copy.deepcopy(desc)
    d["header"].update(header)
    return write_model(d)

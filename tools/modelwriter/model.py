"""Whole model files: header, network blocks in file order, optional speaker
table and the front-end section, from a short description (a dict, e.g. read
from JSON)."""
import copy
import json
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from . import blocks
from .stream import ModelStream

DP_TYPES = {"sdp": 0, "fix": 1}
DECODER_TYPES = {"hifigan": 0, "ms": 1, "istft": 2, "mbb": 3}
FRONTEND_NONE = 2
# With "fractional_counts", every count is stored this much beyond its value.
COUNT_FRACTION = 0.7


@dataclass
class WrittenModel:
    data: bytes
    ranges: list = field(default_factory=list)
    description: dict = field(default_factory=dict)

    @property
    def float_count(self):
        return len(self.data) // 4

    def floats(self):
        return np.frombuffer(self.data[: 4 * self.float_count], dtype="<f4")

    def block_ranges(self, depth=None):
        """[(path, start, end)] in floats, outer blocks before inner ones;
        depth 1 gives the top-level blocks only."""
        out = [(r.path, r.start, r.end) for r in self.ranges]
        if depth is not None:
            out = [r for r in out if r[0].count("/") < depth]
        return out

    def range_of(self, path):
        for r in self.ranges:
            if r.path == path:
                return r.start, r.end
        raise KeyError(path)

    def save(self, path, ranges_path=None):
        Path(path).write_bytes(self.data)
        if ranges_path:
            lines = [json.dumps({"path": p, "start": a, "end": b}) for p, a, b in self.block_ranges()]
            Path(ranges_path).write_text("[\n" + ",\n".join(lines) + "\n]\n")


def _int(v):
    return int(float(v))  # truncation toward zero, as the reader does


def write_model(desc):
    """Writes the model file that desc describes; returns a WrittenModel."""
    desc = copy.deepcopy(desc)
    rng = np.random.default_rng(desc.get("seed", 0))
    fraction = COUNT_FRACTION if desc.get("fractional_counts") else 0.0
    s = ModelStream(rng, desc.get("overrides"), fraction)
    h = desc["header"]
    ms = _int(h.get("multi_speaker", 0))
    dp_type = _int(h["dp_type"])
    dec_type = _int(h["decoder_type"])
    speakers = desc.get("speakers") or {}
    width = speakers.get("width", 0) if ms == 1 else 0

    with s.block("header"):
        s.counts([h.get("multi_speaker", 0), h.get("frontend_type", FRONTEND_NONE),
                  h["dp_type"], h["decoder_type"]])
    te = desc["text_encoder"]
    latent = te["prior_channels"] // 2
    blocks.text_encoder(s, te)
    if dec_type in (0, 1, 2, 3):
        blocks.decoder(s, desc["decoder"], dec_type, latent, ms, width)
    else:
        # A refused type: a plausible decoder follows so only the type is wrong.
        blocks.decoder(s, desc["decoder"], 0, latent, ms, width)
    blocks.flow(s, desc["flow"], latent, ms, width)
    blocks.duration_predictor(s, desc["duration_predictor"], dp_type if dp_type in (0, 1) else 1,
                              te["hidden"], ms, width)
    if ms == 1:
        blocks.speaker_table(s, speakers["count"], speakers["width"])
    _front_end(s, desc)
    return WrittenModel(bytes(s.buf), s.ranges, desc)


def _front_end(s, desc):
    english = desc.get("english_block")
    if english is not None:
        blocks.english_block(s, _english_floats(english, s.rng, s.count_fraction))
    groups = desc.get("chinese_groups") or []
    names = ["normalizer_group", "segmenter_group", "polyphone_group"]
    for name, group in zip(names, groups):
        blocks.chinese_group(s, name, [_resource_bytes(r) for r in group])


def _english_floats(spec, rng, size_fraction=0.0):
    """The English block: a raw float32 file, a float array, or a dict of
    sizes (hidden, embed, dec_embed, seed) for the English front end's own
    block writer in tools/en_g2p; its sizes get size_fraction added."""
    import sys
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "en_g2p"))
    import english_block
    if isinstance(spec, dict):
        return english_block.floats(english_block.random_tensors(**spec), size_fraction)
    if isinstance(spec, (str, Path)):
        data = np.fromfile(spec, dtype="<f4")
    else:
        data = np.asarray(spec, dtype=np.float32)
    if not size_fraction:
        return data
    tensors, used = english_block.read_block(data)
    return np.concatenate([english_block.floats(tensors, size_fraction), data[used:]])


def _resource_bytes(r):
    if isinstance(r, (bytes, bytearray)):
        return bytes(r)
    return Path(r).read_bytes()


# ---- presets -------------------------------------------------------------

TINY = {
    "seed": 1,
    "header": {"multi_speaker": 0, "frontend_type": FRONTEND_NONE, "dp_type": 1, "decoder_type": 0},
    "text_encoder": {"vocab": 40, "hidden": 16, "scale_channels": 16, "layers": 2, "heads": 2,
                     "window": 2, "filter": 24, "kernel": 3, "prior_channels": 8},
    "flow": {"n_flows": 2, "hidden": 12, "layers": 2, "kernel": 3},
    "duration_predictor": {"filter": 12, "kernel": 3, "n_flows": 3, "dds_layers": 2,
                           "log_duration_bias": 0.6},
    "decoder": {"initial_channels": 16, "upsample_rates": [4, 2], "upsample_kernels": [8, 3],
                "res_kernels": [3, 5], "res_dilations": [[1, 3, 5], [1, 2, 1]], "res_layers": 2,
                "band_count": 4, "post_fft_size": 16, "spectral_extra": 1, "band_kernel": 7},
    "speakers": {"count": 20, "width": 6},
}

# Spectral decoders need their trunk to keep k - u even for an exact length.
TINY_SPECTRAL_TRUNK = {"upsample_rates": [2, 2], "upsample_kernels": [4, 4]}

# A Chinese model of realistic size (219 phone symbols); its resource groups
# come from the front-end tools (write_model.py --zh-group ...).
DEMO = {
    "seed": 7,
    "header": {"multi_speaker": 0, "frontend_type": 0, "dp_type": 0, "decoder_type": 3},
    "text_encoder": {"vocab": 219, "hidden": 192, "scale_channels": 192, "layers": 6, "heads": 2,
                     "window": 4, "filter": 768, "kernel": 3, "prior_channels": 384},
    "flow": {"n_flows": 4, "hidden": 192, "layers": 4, "kernel": 5},
    "duration_predictor": {"filter": 192, "kernel": 3, "n_flows": 4, "dds_layers": 3,
                           "log_duration_bias": 1.5},
    "decoder": {"initial_channels": 256, "upsample_rates": [4, 4], "upsample_kernels": [16, 16],
                "res_kernels": [3, 7, 11], "res_dilations": [[1, 3, 5]] * 3,
                "band_count": 4, "post_fft_size": 16, "band_kernel": 63},
    "speakers": {"count": 1, "width": 256},
}


def tiny(dp="fix", decoder="hifigan", speakers=0, seed=1):
    """A small model of the given kinds; speakers > 0 makes it multi-speaker
    with that many speakers."""
    d = copy.deepcopy(TINY)
    d["seed"] = seed
    d["header"]["dp_type"] = DP_TYPES[dp]
    d["header"]["decoder_type"] = DECODER_TYPES[decoder]
    if decoder != "hifigan":
        d["decoder"].update(TINY_SPECTRAL_TRUNK)
    if speakers:
        d["header"]["multi_speaker"] = 1
        d["speakers"]["count"] = speakers
    return d


def tiny_english(seed=1):
    """A tiny English model: the 178-symbol table and a small G2P block."""
    d = tiny(seed=seed)
    d["header"]["frontend_type"] = 1
    d["text_encoder"]["vocab"] = 178
    d["english_block"] = {"hidden": 16, "embed": 8, "dec_embed": 8, "seed": seed}
    return d


def preset_names():
    names = ["tiny", "tiny-en", "demo"]
    for dp in DP_TYPES:
        for dec in DECODER_TYPES:
            names.append(f"tiny-{dp}-{dec}")
            names += [f"tiny-{dp}-{dec}-spk{n}" for n in (1, 20, 25)]
    return names


def preset(name, seed=None):
    """Description for a named preset: "tiny", "demo", "tiny-<dp>-<decoder>"
    or "tiny-<dp>-<decoder>-spk<N>" (dp: sdp, fix; decoder: hifigan, ms,
    istft, mbb)."""
    if name == "demo":
        d = copy.deepcopy(DEMO)
    elif name == "tiny":
        d = tiny()
    elif name == "tiny-en":
        d = tiny_english()
    elif name.startswith("tiny-"):
        parts = name.split("-")[1:]
        if len(parts) not in (2, 3) or parts[0] not in DP_TYPES or parts[1] not in DECODER_TYPES:
            raise KeyError(name)
        speakers = 0
        if len(parts) == 3:
            if not parts[2].startswith("spk"):
                raise KeyError(name)
            speakers = int(parts[2][3:])
        d = tiny(parts[0], parts[1], speakers)
    else:
        raise KeyError(name)
    if seed is not None:
        d["seed"] = seed
    return d

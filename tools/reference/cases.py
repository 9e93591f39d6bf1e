"""Case families for the C++ reference comparisons (see make_cases.py)."""
import math
from pathlib import Path

import numpy as np
import torch

import modelwriter as mw
from modelwriter import blocks, malformed
from modelwriter.stream import ModelStream
import nets
from nets import DT, Reader
from synth import Synthesizer

torch.set_num_threads(1)


class Case:
    def __init__(self, root, family, name):
        self.dir = Path(root) / family / name
        self.dir.mkdir(parents=True)
        self.lines = []

    def meta(self, key, *values):
        self.lines.append(" ".join([key] + [str(v) for v in values]))

    def data(self, name, raw):
        (self.dir / name).write_bytes(bytes(raw))

    def mat(self, name, m):
        m = m.detach().numpy() if isinstance(m, torch.Tensor) else np.asarray(m)
        if m.ndim == 1:
            m = m[:, None]
        head = np.array(m.shape, dtype="<i4").tobytes()
        (self.dir / f"{name}.mat").write_bytes(head + m.astype("<f4").ravel(order="F").tobytes())

    def close(self):
        (self.dir / "meta.txt").write_text("\n".join(self.lines) + "\n")


def block_of(writer, seed, *args, **kw):
    """Bytes of one block written by writer(stream, ...), with its ranges."""
    s = ModelStream(np.random.default_rng(seed))
    writer(s, *args, **kw)
    return bytes(s.buf), s


def read_back(data):
    return Reader(np.frombuffer(data, dtype="<f4"))


def rand(seed, *shape, scale=1.0):
    return torch.from_numpy(np.random.default_rng(seed).normal(0, scale, shape)).to(DT)


def f32(t):
    """The float32 value the C++ side receives, widened back for the reference."""
    return torch.from_numpy(np.asarray(t, dtype=np.float32).astype(np.float64))


def block_case(root, family, name, data, inputs, outputs, **meta):
    c = Case(root, family, name)
    c.data("block.bin", data)
    c.meta("block_floats", len(data) // 4)
    for k, v in meta.items():
        c.meta(k, *(v if isinstance(v, (list, tuple)) else [v]))
    for k, v in inputs.items():
        c.mat(k, v)
    for k, v in outputs.items():
        c.mat(k, v)
    c.close()


# ---- convolutions ----------------------------------------------------------

CONV1D = [
    # name, in, out, K, stored padding, dilation, bias flag, T, constructor override
    ("k3_pad1", 3, 4, 3, 1, 1, 1, 10, None),
    ("k3_dil2_pad2_keeps_length", 3, 4, 3, 2, 2, 1, 10, None),
    ("k5_dil3_no_bias", 5, 2, 5, 6, 3, 0, 9, None),
    ("bias_flag_2_means_none", 2, 3, 3, 1, 1, 2, 6, None),
    ("k1_is_matrix_product", 6, 5, 1, 0, 1, 1, 8, None),
    ("k4_shortens", 3, 3, 4, 1, 1, 1, 7, None),
    ("one_row_padded", 4, 4, 3, 1, 1, 1, 1, None),
    ("wide_long", 16, 24, 5, 2, 1, 1, 50, None),
    ("wide_k11_dil5_odd_length", 20, 16, 11, 25, 5, 1, 67, None),
    ("override_padding_dilation", 3, 5, 3, 0, 1, 1, 11, (2, 2, 0)),
    ("depthwise_dilated", 1, 6, 3, 0, 1, 1, 12, (3, 3, 1)),
]

CONV1D_TRANSPOSED = [
    # name, in, out, K, stride, padding, bias flag, T
    ("k16_stride8_pad4", 4, 3, 16, 8, 4, 1, 10),
    ("kernel_equals_stride", 4, 4, 4, 4, 0, 0, 6),
    ("k3_stride2_odd", 3, 2, 3, 2, 0, 1, 5),
    ("one_row", 2, 2, 8, 4, 2, 1, 1),
]


def conv_cases(root):
    for i, (name, inn, out, k, pad, dil, bias, t, override) in enumerate(CONV1D):
        data, _ = block_of(blocks.conv1d, 10 + i, "conv", inn, out, k, padding=pad,
                           dilation=dil, bias=bias)
        kw = {}
        if override:
            kw = dict(padding=override[0], dilation=override[1], depthwise=override[2])
        conv = nets.Conv1d.read(read_back(data), **kw)
        x = rand(100 + i, t, out if override and override[2] else inn)
        block_case(root, "conv1d", name, data, {"x": x}, {"y": conv(f32(x))},
                   ctor=("override",) + override if override else "plain",
                   shape=(inn, out, k))
    for i, (name, inn, out, k, stride, pad, bias, t) in enumerate(CONV1D_TRANSPOSED):
        # Stored stride and padding differ from the constructor's, which win.
        data, _ = block_of(blocks.conv1d_transposed, 30 + i, "conv", inn, out, k, stride=1,
                           padding=0, bias=bias)
        conv = nets.Conv1dTransposed.read(read_back(data), stride, pad)
        x = rand(200 + i, t, inn)
        block_case(root, "conv1d_transposed", name, data, {"x": x}, {"y": conv(f32(x))},
                   ctor=(stride, pad))


def layer_norm_cases(root):
    for i, (name, n, t, offset) in enumerate([("one_channel", 1, 4, 0.0), ("four", 4, 6, 0.5),
                                              ("sixteen_offset", 16, 9, 3.0),
                                              ("odd_width", 33, 5, -1.0)]):
        data, _ = block_of(blocks.layer_norm, 40 + i, "norm", n)
        norm = nets.LayerNorm.read(read_back(data))
        x = rand(300 + i, t, n, scale=2.0) + offset
        x[0] = 2.0      # a row of equal values gives beta
        block_case(root, "layer_norm", name, data, {"x": x}, {"y": norm(f32(x))})


# ---- attention and text encoder -------------------------------------------

def attention_cases(root):
    table = [("window4_T1", 4, 1), ("window4_T2", 4, 2), ("window4_T4", 4, 4),
             ("window4_T5", 4, 5), ("window4_T50", 4, 50), ("window0_T1", 0, 1),
             ("window0_T7", 0, 7), ("window0_T50", 0, 50), ("window2_T10", 2, 10)]
    for i, (name, window, t) in enumerate(table):
        data, _ = block_of(blocks.multi_head_attention, 50 + i, "attention", 8, 2, window)
        att = nets.MultiHeadAttention.read(read_back(data))
        x = rand(400 + i, t, 8)
        block_case(root, "attention", name, data, {"x": x, "c": x}, {"y": att(f32(x), f32(x))})
    data, _ = block_of(blocks.multi_head_attention, 70, "attention", 12, 3, 3)
    att = nets.MultiHeadAttention.read(read_back(data))
    x, c = rand(480, 9, 12), rand(481, 9, 12)
    block_case(root, "attention", "three_heads_cross", data, {"x": x, "c": c},
               {"y": att(f32(x), f32(c))})


def text_encoder_cases(root):
    base = dict(vocab=30, hidden=12, scale_channels=12, layers=2, heads=2, window=2, filter=20,
                kernel=3, prior_channels=8)
    table = [("one_phone", {}, [5]),
             ("repeated_ids", {}, [3, 7, 7, 1, 29, 0, 3, 12, 12]),
             ("odd_projection_even_kernel", dict(prior_channels=9, kernel=4), [2, 4, 6, 8, 1]),
             ("no_layers", dict(layers=0), [1, 2, 3]),
             ("scale_truncated", dict(scale_channels=12.7, window=0), [9, 8, 7, 6])]
    for i, (name, extra, ids) in enumerate(table):
        p = dict(base, **extra)
        data, _ = block_of(blocks.text_encoder, 80 + i, p)
        te = nets.TextEncoder.read(read_back(data))
        x, m_p, logs_p = te(ids)
        c = Case(root, "text_encoder", name)
        c.data("block.bin", data)
        c.meta("block_floats", len(data) // 4)
        c.meta("ids", *ids)
        c.mat("x", x)
        c.mat("m_p", m_p)
        c.mat("logs_p", logs_p)
        c.close()


# ---- flow and duration predictors ------------------------------------------

def flow_cases(root):
    p = dict(n_flows=3, hidden=10, layers=3, kernel=3)
    table = [("single_speaker", 8, 0, p, 12), ("multi_speaker", 8, 1, p, 12),
             ("flag_2_ignores_g", 8, 2, p, 7), ("odd_channels", 7, 0, p, 6),
             ("one_frame", 8, 1, p, 1), ("no_layers", 8, 0, dict(p, n_flows=0), 5)]
    for i, (name, ch, ms, params, t) in enumerate(table):
        data, _ = block_of(blocks.flow, 90 + i, params, ch, ms, 5)
        flow = nets.Flow.read(read_back(data), 1, ms)
        x, g = rand(500 + i, t, ch), rand(520 + i, 1, 5)
        block_case(root, "flow", name, data, {"x": x, "g": g}, {"y": flow(f32(x), f32(g))},
                   multi_speaker=ms)


def fix_dp_cases(root):
    p = dict(filter=10, kernel=3, log_duration_bias=0.5)
    table = [("single_speaker", 0, 9), ("multi_speaker", 1, 9), ("flag_2_ignores_g", 2, 6),
             ("one_phone", 1, 1)]
    for i, (name, ms, n) in enumerate(table):
        data, _ = block_of(blocks.fix_duration_predictor, 110 + i, p, 12, ms, 5)
        dp = nets.FixDurationPredictor.read(read_back(data), ms)
        dp.set_ms_spk(1 if ms == 1 else 0, 5 if ms == 1 else 0)
        x, g = rand(540 + i, n, 12), rand(560 + i, 1, 5)
        block_case(root, "fix_dp", name, data, {"x": x, "g": g}, {"logw": dp(f32(x), f32(g))},
                   multi_speaker=ms)


def spline_cases(root):
    k = nets.SPLINE_BINS
    t = 40
    # Identity: zero widths and heights, end slopes everywhere.
    x = torch.linspace(-6, 6, t, dtype=DT)
    W = torch.zeros(t, k, dtype=DT)
    D = torch.full((t, k - 1), nets.END_SLOPE, dtype=DT)
    y, logdet = nets.rational_quadratic_spline(f32(x), W, W, f32(D))
    _spline_case(root, "identity", x, W, W, D, y, logdet)
    # Random bins, knots, tails and values on the bounds.
    W, H, D = rand(600, t, k, scale=1.5), rand(601, t, k, scale=1.5), rand(602, t, k - 1)
    x = rand(603, t, scale=2.5)
    x[:6] = torch.tensor([5.0, -5.0, 4.999, -4.999, 6.0, 0.0])
    y, logdet = nets.rational_quadratic_spline(f32(x), f32(W), f32(H), f32(D))
    _spline_case(root, "random", x, W, H, D, y, logdet)
    # Round trip: the C++ inverse must undo the reference's forward spline.
    # The inverse amplifies the float32 rounding of its input by the
    # reciprocal slope, so these bins are milder than the random case's.
    W, H, D = rand(605, t, k, scale=0.7), rand(606, t, k, scale=0.7), rand(607, t, k - 1, scale=0.7)
    x = rand(604, t, scale=2.0).clamp(-4.9, 4.9)
    fy, _ = nets.rational_quadratic_spline(f32(x), f32(W), f32(H), f32(D), inverse=False)
    _spline_case(root, "round_trip", fy, W, H, D, x, None)


def _spline_case(root, name, x, W, H, D, y, logdet):
    c = Case(root, "spline", name)
    for key, m in (("x", x), ("W", W), ("H", H), ("D", D), ("y", y)):
        c.mat(key, m)
    if logdet is not None:
        c.mat("logdet", logdet)
    c.close()


def dds_cases(root):
    for i, (name, layers, k, flag) in enumerate([("three_layers_k3", 3, 3, 0),
                                                 ("conditioned", 2, 5, 1),
                                                 ("no_layers", 0, 3, 1)]):
        data, _ = block_of(blocks.dds_conv, 130 + i, "dds", layers, k, 6)
        dds = nets.DDSConv.read(read_back(data))
        x, g = rand(620 + i, 15, 6), rand(640 + i, 15, 6)
        y = dds(f32(x), f32(g) if flag == 1 else None)
        block_case(root, "dds", name, data, {"x": x, "g": g}, {"y": y}, flag=flag)


def conv_flow_cases(root):
    for i, (name, t, scale) in enumerate([("small_values", 11, 1.0), ("into_tails", 9, 6.0),
                                          ("one_frame", 1, 1.0)]):
        data, _ = block_of(blocks.conv_flow, 150 + i, "flow", 8, 2, 3, output_gain=1.5)
        flow = nets.ConvFlow.read(read_back(data))
        z, c = rand(660 + i, 2, t, scale=scale), rand(680 + i, t, 8)
        block_case(root, "conv_flow", name, data, {"z": z, "c": c}, {"y": flow(f32(z), f32(c))})


def sdp_cases(root):
    p = dict(filter=8, kernel=3, n_flows=4, dds_layers=2, log_duration_bias=0.7)
    table = [("single_speaker", 0, 10, p), ("multi_speaker", 1, 10, p),
             ("two_flows_one_phone", 1, 1, dict(p, n_flows=2)), ("flag_2", 2, 5, p)]
    for i, (name, ms, n, params) in enumerate(table):
        data, _ = block_of(blocks.stochastic_duration_predictor, 170 + i, params, 12, ms, 5)
        dp = nets.StochasticDurationPredictor.read(read_back(data), ms)
        dp.set_ms_spk(1 if ms == 1 else 0, 5 if ms == 1 else 0)
        x, g = rand(700 + i, n, 12), rand(720 + i, 1, 5)
        block_case(root, "sdp", name, data, {"x": x, "g": g}, {"logw": dp(f32(x), f32(g))},
                   multi_speaker=ms)


# ---- decoders --------------------------------------------------------------

def istft_cases(root):
    for i, (name, frames, bins) in enumerate([("one_frame", 1, 9), ("two_frames", 2, 9),
                                              ("ten_frames", 10, 9), ("extra_bins", 6, 12)]):
        mag = torch.exp(rand(740 + i, frames, bins, scale=0.7))
        phase = (torch.rand(frames, bins, generator=torch.Generator().manual_seed(i),
                            dtype=DT) * 2 - 1) * math.pi
        c = Case(root, "istft", name)
        c.mat("magnitude", mag)
        c.mat("phase", phase)
        c.mat("y", nets.istft(f32(mag), f32(phase))[None, :])
        c.close()


def pqmf_cases(root):
    c = Case(root, "pqmf", "prototype")
    c.mat("h", nets.pqmf_prototype())
    c.mat("filters", nets.pqmf_filters(4).T)      # 63 taps x 4 bands
    c.close()
    for name, y in (("random_bands", rand(760, 10, 4)), ("impulse_band2", _impulse(8, 3, 2))):
        c = Case(root, "pqmf", name)
        c.mat("y", y)
        c.mat("out", nets.pqmf_synthesis(f32(y)))
        c.close()


def _impulse(length, row, band):
    y = torch.zeros(length, 4, dtype=DT)
    y[row, band] = 1.0
    return y


HIFIGAN = dict(initial_channels=12, upsample_rates=[4, 2], upsample_kernels=[8, 3],
               res_kernels=[3, 5], res_dilations=[[1, 3, 5], [1, 2, 1]], res_layers=2)
SPECTRAL = dict(initial_channels=12, upsample_rates=[2, 2], upsample_kernels=[4, 4],
                res_kernels=[3], res_dilations=[[1, 3, 5]], band_count=4, post_fft_size=16,
                spectral_extra=1, band_kernel=7)


def decoder_cases(root):
    table = [("hifigan", "single_speaker", 0, 0, HIFIGAN, 7),
             ("hifigan", "multi_speaker", 0, 1, HIFIGAN, 7),
             ("hifigan", "one_block_k16_rate8", 0, 0,
              dict(HIFIGAN, upsample_rates=[8], upsample_kernels=[16], res_kernels=[3],
                   res_dilations=[[1, 3, 5]]), 5),
             ("istft", "six_frames", 2, 1, SPECTRAL, 6),
             ("istft", "one_frame", 2, 0, dict(SPECTRAL, upsample_rates=[], upsample_kernels=[]), 1),
             ("ms", "six_frames", 1, 1, SPECTRAL, 6),
             ("ms", "one_frame", 1, 0, dict(SPECTRAL, upsample_rates=[], upsample_kernels=[]), 1),
             ("mbb", "six_frames", 3, 1, SPECTRAL, 6),
             ("mbb", "one_frame", 3, 0, dict(SPECTRAL, upsample_rates=[], upsample_kernels=[]), 1),
             # Stages wide enough for the transformed convolutions.
             ("hifigan", "wide_stages", 0, 1, dict(HIFIGAN, initial_channels=64), 9),
             ("mbb", "wide_stages", 3, 0, dict(SPECTRAL, initial_channels=64), 9)]
    for i, (family, name, kind, ms, p, t) in enumerate(table):
        data, _ = block_of(blocks.decoder, 190 + i, p, kind, 6, ms, 5)
        r = read_back(data)
        if kind == 0:
            dec = nets.HiFiGAN.read(r, ms)
        else:
            dec = nets.SpectralDecoder.read(r, ms, {1: "ms", 2: "istft", 3: "mbb"}[kind])
        x, g = rand(780 + i, t, 6), rand(800 + i, 1, 5)
        block_case(root, f"decoder_{family}", name, data, {"x": x, "g": g},
                   {"y": dec(f32(x), f32(g))}, multi_speaker=ms)


# ---- whole models ----------------------------------------------------------

PIPELINE_IDS = [1, 5, 7, 3, 9, 12, 2, 30]
SPEAKER_CHOICES = {0: [0], 1: [0], 20: [10], 25: [30, -1, 24]}


def durations_away_from_integers(w, margin=0.02):
    frac = w - np.floor(w)
    return bool(np.all((frac > margin) & (frac < 1 - margin)) and np.all(w < 8))


def drawn_model(desc, ids, speakers, length_scale):
    """Re-draws the seed until every duration, for every speaker used, lies
    away from an integer, so rounding up cannot depend on float rounding."""
    for attempt in range(200):
        d = dict(desc, seed=desc["seed"] + 1000 * attempt)
        model = mw.write_model(d)
        synth = Synthesizer(model.floats())
        results = [synth.infer_ids(ids, s, length_scale) for s in speakers]
        if all(durations_away_from_integers(r["w"][:, 0].numpy()) for r in results):
            return model, synth, results
    raise RuntimeError("no seed gives durations away from integers")


def pipeline_descriptions():
    """(name, description, speakers used, length scale, getSpeakerNum)."""
    for dp in mw.DP_TYPES:
        for dec in mw.DECODER_TYPES:
            for n_spk in (0, 1, 20, 25):
                if n_spk == 1 and dp == "sdp" and dec != "mbb":
                    continue
                yield (f"{dp}_{dec}_spk{n_spk}", mw.tiny(dp, dec, n_spk, seed=7),
                       SPEAKER_CHOICES[n_spk], 1.1 if n_spk == 25 else 1.0, max(n_spk, 1))
    # Header values are truncated toward zero: 1.5 is multi-speaker 1, 0.9 the
    # stochastic predictor, 3.7 the multi-band decoder.
    d = mw.tiny("sdp", "mbb", 20, seed=11)
    d["header"].update(multi_speaker=1.5, dp_type=0.9, decoder_type=3.7)
    yield "fractional_header", d, [3], 1.0, 20
    # Multi-speaker flag 2: no speaker table and no speaker convolutions.
    d = mw.tiny("fix", "hifigan", 0, seed=13)
    d["header"]["multi_speaker"] = 2
    yield "multi_speaker_flag_2", d, [5], 0.8, 1


def pipeline_cases(root):
    for name, desc, speakers, ls, speaker_num in pipeline_descriptions():
        model, synth, results = drawn_model(desc, PIPELINE_IDS, speakers, ls)
        # The reference's own reader must end each block where the writer did.
        ends = {path: end for path, _, end in model.block_ranges(1)}
        for block, end in synth.block_ends.items():
            if ends[block] != end:
                raise RuntimeError(f"{block}: writer ends at {ends[block]}, reader at {end}")
        c = Case(root, "pipeline", name)
        c.data("model.bin", model.data)
        c.meta("ids", *PIPELINE_IDS)
        c.meta("length_scale", ls)
        c.meta("speakers", *speakers)
        c.meta("speaker_num", speaker_num)
        for path, start, end in model.block_ranges(1):
            c.meta("range", path, start, end)
        for s, r in zip(speakers, results):
            for key in ("x", "m_p", "logs_p", "logw", "w", "w_ceil", "z_p", "z", "o"):
                c.mat(f"spk{s}_{key}", r[key])
            c.data(f"spk{s}_samples.i16", r["samples"].astype("<i2").tobytes())
        c.close()


def malformed_cases(root):
    """Models that must be refused: truncated at every block boundary and
    inside blocks, negative and NaN counts, shapes that do not chain and
    unknown types. index.txt lines: "cut N label" (the intact model cut after
    N floats), "poke I VALUE label" (float I replaced) or "file NAME label"."""
    desc = mw.tiny("sdp", "mbb", 20, seed=3)
    model = mw.write_model(desc)
    root = Path(root) / "malformed"
    root.mkdir()
    (root / "intact.bin").write_bytes(model.data)
    lines = []
    for label, n in malformed.boundary_truncations(model):
        lines.append(f"cut {n} at {label}")
    for label, n in malformed.inner_truncations(model, depth=3):
        lines.append(f"cut {n} {label}")
    pokes = malformed.count_pokes(model)[::5]
    pokes.append(("speaker_table", model.range_of("speaker_table")[0]))
    for path, index in pokes:
        lines.append(f"poke {index} -3 negative count at {path}")
        lines.append(f"poke {index} nan NaN count at {path}")
    chain_breaks = [
        ("text_encoder/projection/in_channels", 15),
        ("text_encoder/encoder/attention_norm1/channels", 15),
        ("decoder/upsample1/in_channels", 5),
        ("decoder/res_block0_0/first_conv1/out_channels", 7),
        ("decoder/output_conv/out_channels", 71),
        ("flow/layer1/output_conv/out_channels", 3),
        ("flow/layer0/wn/speaker_conv/out_channels", 10),
        ("duration_predictor/flow_spline2/output_conv/out_channels", 28),
        ("duration_predictor/dds/pointwise_conv1/out_channels", 9),
        ("duration_predictor/speaker_conv/in_channels", 4),
    ]
    files = [(f"{path} = {value}", malformed.with_override(desc, path, value))
             for path, value in chain_breaks]
    files += [("decoder_type 4", malformed.with_header(desc, decoder_type=4)),
              ("decoder_type -1", malformed.with_header(desc, decoder_type=-1)),
              ("dp_type 2", malformed.with_header(desc, dp_type=2)),
              ("band_count 3", mw.write_model(dict(desc, decoder=dict(desc["decoder"],
                                                                      band_count=3))))]
    for i, (label, variant) in enumerate(files):
        (root / f"{i:02d}.bin").write_bytes(variant.data)
        lines.append(f"file {i:02d}.bin {label}")
    (root / "index.txt").write_text("\n".join(lines) + "\n")


FAMILIES = [conv_cases, layer_norm_cases, attention_cases, text_encoder_cases, flow_cases,
            fix_dp_cases, spline_cases, dds_cases, conv_flow_cases, sdp_cases, istft_cases,
            pqmf_cases, decoder_cases, pipeline_cases, malformed_cases]


def write_all(root):
    for family in FAMILIES:
        family(root)

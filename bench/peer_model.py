"""The reference network in single precision and inference form, for the
benchmark's peers: PyTorch runs it directly and onnxruntime runs its export.

The reference's modules and weights are used as they are; three pieces are
rewritten here in a form a runtime handles well and ONNX can express:
relative attention as banded gathers (no T x T x d table), the decoder in
channels-first layout, and the inverse STFT as a matrix product with an
overlap-add transposed convolution (the multi-band and multi-stream
recombinations as zero-stuffing and a convolution)."""
import math
import sys
from pathlib import Path

import numpy as np
import torch
import torch.nn.functional as F

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "reference"))

import nets  # noqa: E402
from synth import Synthesizer, to_samples  # noqa: E402,F401

N_FFT, HOP = 16, 4


def _to_float32(obj, seen=None):
    """Casts every tensor the reference objects hold to float32."""
    seen = {} if seen is None else seen       # id -> object, kept alive so ids stay unique
    if id(obj) in seen:
        return obj
    seen[id(obj)] = obj
    if isinstance(obj, torch.Tensor):
        return obj.float()
    if isinstance(obj, list):
        return [_to_float32(v, seen) for v in obj]
    if hasattr(obj, "__dict__"):
        for k, v in vars(obj).items():
            setattr(obj, k, _to_float32(v, seen))
    return obj


def _layer_norm(self, x):
    # The width from the weights, a constant for the export (the reference
    # takes it from the input's shape).
    return F.layer_norm(x, (self.gamma.shape[0],), self.gamma, self.beta, eps=1e-5)


def load(path):
    """The reference synthesizer of a model file, in single precision."""
    nets.LayerNorm.__call__ = _layer_norm
    nets.DT = torch.float32
    nets.HANN16 = nets.HANN16.float()
    synth = Synthesizer(np.fromfile(path, dtype="<f4"))
    for name in ("text_encoder", "dp", "flow", "decoder"):
        setattr(synth, name, _to_float32(getattr(synth, name)))
    return synth


# ---- text encoder and duration predictor ---------------------------------

def _attention(a, x):
    q, k, v = a.q(x), a.k(x), a.v(x)
    t, h = x.shape[0], a.heads
    d = q.shape[1] // h

    def heads(m):
        return m[:, :h * d].reshape(t, h, d).permute(1, 0, 2)

    qh = heads(q) / math.sqrt(a.head_channels)
    kh, vh = heads(k), heads(v)
    logits = qh @ kh.transpose(1, 2)
    w = a.window
    if w > 0:
        pos = torch.arange(t)
        offset = pos[None, :] - pos[:, None]                       # j - i
        near = offset.abs() <= w
        idx = (offset + w).clamp(0, 2 * w).expand(h, t, t)
        rel = qh @ a.rel_k.T                                       # h x t x (2w + 1)
        logits = logits + torch.where(near, torch.gather(rel, 2, idx), torch.zeros(()))
    p = torch.softmax(logits, dim=-1)
    o = p @ vh
    if w > 0:
        band = pos[:, None] + torch.arange(2 * w + 1)[None, :] - w  # j for offset k - w
        inside = (band >= 0) & (band < t)
        pband = torch.gather(p, 2, band.clamp(0, t - 1).expand(h, t, 2 * w + 1))
        o = o + torch.where(inside, pband, torch.zeros(())) @ a.rel_v
    return a.o(o.permute(1, 0, 2).reshape(t, h * d))


class Encoder(torch.nn.Module):
    """Phone ids -> prior mean (n x d) and log-durations (n x 1)."""

    def __init__(self, synth):
        super().__init__()
        self.te, self.dp = synth.text_encoder, synth.dp

    def forward(self, ids):
        te = self.te
        x = te.embedding[ids] * math.sqrt(te.scale_channels)
        enc = te.encoder
        for att, n1, ffn, n2 in zip(enc.attentions, enc.attention_norms, enc.ffns, enc.ffn_norms):
            x = n1(x + _attention(att, x))
            x = n2(x + ffn(x))
        stats = te.projection(x)
        half = stats.shape[1] // 2
        logw = self.dp(x, torch.zeros(0, 0), 0.0)
        return stats[:, :half], logw


# ---- flow and decoder -----------------------------------------------------

def _conv(c, x):
    return F.conv1d(x, c.weight, c.bias, padding=c.padding, dilation=c.dilation)


def _res_block(b, x):
    for c1, c2 in zip(b.first, b.second):
        x = x + _conv(c2, F.leaky_relu(_conv(c1, F.leaky_relu(x, 0.1)), 0.1))
    return x


def _trunk(d, x):
    x = _conv(d.input_conv, x)
    for up, blocks in zip(d.ups, d.res_blocks):
        x = F.conv_transpose1d(F.leaky_relu(x, 0.1), up.weight, up.bias, stride=up.stride,
                               padding=up.padding)
        acc = _res_block(blocks[0], x)
        for b in blocks[1:]:
            acc = acc + _res_block(b, x)
        x = acc / len(blocks)
    return F.leaky_relu(x, 0.01)


def _istft_weights():
    """Inverse real DFT of 9 bins times the window, as an 18 -> 16 product;
    the overlap-add kernel; the squared window for the envelope."""
    win = torch.hann_window(N_FFT, periodic=True, dtype=torch.float64)
    n = torch.arange(N_FFT, dtype=torch.float64)
    k = torch.arange(N_FFT // 2 + 1, dtype=torch.float64)[:, None]
    scale = torch.where((k == 0) | (k == N_FFT // 2), 1.0, 2.0) / N_FFT
    angle = 2 * math.pi * k * n / N_FFT
    real, imag = scale * torch.cos(angle) * win, -scale * torch.sin(angle) * win
    idft = torch.cat([real, imag], dim=0).T[:, :, None].float()   # 16 x 18 x 1
    overlap = torch.eye(N_FFT)[:, None, :]                         # 16 x 1 x 16
    return idft, overlap, (win ** 2).float()[None, None, :]


def _istft(magnitude, phase, weights):
    """magnitude, phase: 1 x 9 x F -> 1 x 1 x (F - 1) * hop, as torch.istft
    with centred frames."""
    idft, overlap, win2 = weights
    frames = F.conv1d(torch.cat([magnitude * torch.cos(phase), magnitude * torch.sin(phase)], 1),
                      idft)
    y = F.conv_transpose1d(frames, overlap, stride=HOP)
    envelope = F.conv_transpose1d(torch.ones_like(frames[:, :1]), win2, stride=HOP)
    count = (frames.shape[2] - 1) * HOP
    return (y / envelope)[:, :, N_FFT // 2:N_FFT // 2 + count]


def _zero_stuff(y, factor):
    """1 x C x L -> 1 x C x (L * factor), each value followed by factor - 1 zeros."""
    c, length = y.shape[1], y.shape[2]
    z = torch.cat([y[..., None], torch.zeros(1, c, length, factor - 1)], dim=3)
    return z.reshape(1, c, length * factor)


class Decoder(torch.nn.Module):
    """Prior sample (T x d) -> waveform, through the inverse flow and the decoder."""

    def __init__(self, synth):
        super().__init__()
        self.flow, self.d = synth.flow, synth.decoder
        self.kind = getattr(self.d, "kind", "hifigan")
        self.istft = _istft_weights()
        if self.kind == "mbb":
            self.pqmf = torch.from_numpy(nets.pqmf_filters(self.d.bands)).float()[None]

    def forward(self, z_p):
        z = self.flow(z_p, torch.zeros(0, 0))
        x = _trunk(self.d, z.T[None])
        if self.kind == "hifigan":
            return torch.tanh(_conv(self.d.output_conv, x)).reshape(-1)
        s = _conv(self.d.output_conv, torch.cat([x[:, :, 1:2], x], dim=2))
        bins = self.d.bins
        per_band = s.shape[1] // (1 if self.kind == "istft" else self.d.bands)
        bands = []
        for j in range(s.shape[1] // per_band):
            part = s[:, j * per_band:(j + 1) * per_band]
            bands.append(_istft(torch.exp(part[:, :bins]), math.pi * torch.sin(part[:, bins:2 * bins]),
                                self.istft))
        if self.kind == "istft":
            return bands[0].reshape(-1)
        v = len(bands)
        y = _zero_stuff(v * torch.cat(bands, dim=1), v)
        if self.kind == "mbb":
            return F.conv1d(y, self.pqmf, padding=31).reshape(-1)
        return _conv(self.d.band_conv, y).reshape(-1)


def expand(m_p, logw):
    """Frames of the prior mean, each phone repeated ceil(exp(logw)) times
    (at least one frame)."""
    repeats = torch.ceil(torch.exp(logw[:, 0])).clamp(min=0).long()
    rows = torch.repeat_interleave(m_p, repeats, dim=0)
    return rows if rows.shape[0] > 0 else torch.zeros(1, m_p.shape[1])

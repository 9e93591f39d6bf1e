"""Reference implementation of the acoustic model and decoders in PyTorch,
computed in double precision. Every module reads its own block with Reader
(cursor in floats, integers truncated toward zero, matrices column by
column). Feature matrices are T x C tensors: rows are time steps."""
import math

import numpy as np
import torch
import torch.nn.functional as F

DT = torch.float64
SPLINE_BINS = 10
TAIL_BOUND = 5.0
MIN_BIN = 1e-3
MIN_SLOPE = 1e-3
END_SLOPE = math.log(math.exp(1 - MIN_SLOPE) - 1)


class ModelError(Exception):
    """The model is malformed: a block runs past the end or a count is invalid."""


class Reader:
    def __init__(self, data, cursor=0):
        self.data = np.asarray(data, dtype="<f4")
        self.pos = cursor

    def floats(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ModelError(f"block runs past the end at float {self.pos} (+{n})")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def int(self, lo=0, hi=1 << 24):
        v = float(self.floats(1)[0])
        if not math.isfinite(v) or int(v) < lo or int(v) > hi:
            raise ModelError(f"count {v} out of range at float {self.pos - 1}")
        return int(v)

    def any_int(self):
        return self.int(-(1 << 24), 1 << 24)

    def matrix(self, rows, cols):
        arr = self.floats(rows * cols).astype(np.float64)
        return torch.from_numpy(arr.reshape(cols, rows).T.copy())


def leaky(x, slope):
    return F.leaky_relu(x, slope)


def gelu(x):
    return F.gelu(x, approximate="tanh")


def flip_channels(x):
    return torch.flip(x, dims=[1])


# ---- convolution layers ----------------------------------------------------

class Conv1d:
    """Stride-1 convolution. Stored weight: per output channel, tap-major."""

    def __init__(self, weight, bias, padding, dilation, depthwise=0):
        self.weight, self.bias = weight, bias          # [out, in, K], [out] or None
        self.padding, self.dilation, self.depthwise = padding, dilation, depthwise

    @classmethod
    def read(cls, r, padding=None, dilation=None, depthwise=0):
        out, inn, k = r.int(), r.int(), r.int()
        pad, dil, bias_flag = r.any_int(), r.any_int(), r.any_int()
        arr = r.floats(inn * k * out).astype(np.float64)
        weight = torch.from_numpy(arr.reshape(out, k, inn).transpose(0, 2, 1).copy())
        bias = torch.from_numpy(r.floats(out).astype(np.float64)) if bias_flag == 1 else None
        conv = cls(weight, bias, pad if padding is None else padding,
                   dil if dilation is None else dilation, depthwise)
        conv.in_channels, conv.out_channels = inn, out
        return conv

    def __call__(self, x):
        out = self.weight.shape[0]
        if self.depthwise:
            y = F.conv1d(x[:, :out].T[None], self.weight, self.bias, padding=self.padding,
                         dilation=self.dilation, groups=out)
        else:
            y = F.conv1d(x.T[None], self.weight, self.bias, padding=self.padding,
                         dilation=self.dilation)
        return y[0].T


class Conv1dTransposed:
    """Transposed convolution. Stored weight: per output channel, per tap, the
    input channels."""

    def __init__(self, weight, bias, stride, padding):
        self.weight, self.bias = weight, bias          # [in, out, K], [out] or None
        self.stride, self.padding = stride, padding

    @classmethod
    def read(cls, r, stride, padding):
        out, inn, k = r.int(), r.int(), r.int()
        _pad, dil, bias_flag, _stride = r.any_int(), r.any_int(), r.any_int(), r.any_int()
        if dil != 1:
            raise ModelError("transposed convolution with dilation other than 1")
        arr = r.floats(inn * k * out).astype(np.float64)
        weight = torch.from_numpy(arr.reshape(out, k, inn).transpose(2, 0, 1).copy())
        bias = torch.from_numpy(r.floats(out).astype(np.float64)) if bias_flag == 1 else None
        return cls(weight, bias, stride, padding)

    def __call__(self, x):
        y = F.conv_transpose1d(x.T[None], self.weight, self.bias, stride=self.stride,
                               padding=self.padding)
        return y[0].T


class LayerNorm:
    def __init__(self, gamma, beta):
        self.gamma, self.beta = gamma, beta

    @classmethod
    def read(cls, r):
        n = r.int()
        gamma = torch.from_numpy(r.floats(n).astype(np.float64))
        beta = torch.from_numpy(r.floats(n).astype(np.float64))
        return cls(gamma, beta)

    def __call__(self, x):
        return F.layer_norm(x, (x.shape[1],), self.gamma, self.beta, eps=1e-5)


# ---- text encoder ---------------------------------------------------------

class MultiHeadAttention:
    @classmethod
    def read(cls, r):
        a = cls()
        a.channels, a.reserved, a.heads, a.window = r.int(), r.any_int(), r.int(1), r.any_int()
        a.head_channels = a.channels // a.heads
        a.rel_k = a.rel_v = None
        if a.window != 0:
            a.rel_k = r.matrix(r.int(), r.int())
            a.rel_v = r.matrix(r.int(), r.int())
        a.q, a.k, a.v, a.o = (Conv1d.read(r) for _ in range(4))
        return a

    def _relative(self, table, t):
        """T x T x d: the embedding of offset j - i (zero beyond the window)."""
        pos = torch.arange(t)
        offset = pos[None, :] - pos[:, None]
        valid = (offset.abs() <= self.window).to(DT)
        idx = (offset + self.window).clamp(0, 2 * self.window)
        return table[idx] * valid[..., None]

    def __call__(self, x, c):
        q, k, v = self.q(x), self.k(c), self.v(c)
        t = k.shape[0]
        d = q.shape[1] // self.heads

        def heads(m):
            return m[:, :self.heads * d].reshape(m.shape[0], self.heads, d).permute(1, 0, 2)

        qh = heads(q) / math.sqrt(self.head_channels)
        kh, vh = heads(k), heads(v)
        logits = qh @ kh.transpose(1, 2)
        if self.window > 0:
            logits = logits + torch.einsum("hid,ijd->hij", qh, self._relative(self.rel_k, t))
        p = torch.softmax(logits, dim=-1)
        o = p @ vh
        if self.window > 0:
            o = o + torch.einsum("hij,ijd->hid", p, self._relative(self.rel_v, t))
        attended = o.permute(1, 0, 2).reshape(t, self.heads * d)
        return self.o(attended)


def same_padding(x, kernel):
    if kernel == 1:
        return x
    left, right = (kernel - 1) // 2, kernel // 2
    return F.pad(x.T, (left, right)).T


class FFN:
    @classmethod
    def read(cls, r):
        f = cls()
        f.kernel = r.int()
        f.first, f.second = Conv1d.read(r), Conv1d.read(r)
        return f

    def __call__(self, x):
        y = torch.relu(self.first(same_padding(x, self.kernel)))
        return self.second(same_padding(y, self.kernel))


class AttentionEncoder:
    @classmethod
    def read(cls, r):
        e = cls()
        n = max(r.any_int(), 0)
        e.attentions = [MultiHeadAttention.read(r) for _ in range(n)]
        e.attention_norms = [LayerNorm.read(r) for _ in range(n)]
        e.ffns = [FFN.read(r) for _ in range(n)]
        e.ffn_norms = [LayerNorm.read(r) for _ in range(n)]
        return e

    def __call__(self, x):
        for att, n1, ffn, n2 in zip(self.attentions, self.attention_norms, self.ffns,
                                    self.ffn_norms):
            x = n1(x + att(x, x))
            x = n2(x + ffn(x))
        return x


class TextEncoder:
    @classmethod
    def read(cls, r):
        te = cls()
        te.scale_channels, vocab, hidden = r.int(), r.int(), r.int()
        te.embedding = r.matrix(vocab, hidden)
        te.encoder = AttentionEncoder.read(r)
        te.projection = Conv1d.read(r)
        return te

    def __call__(self, ids):
        """Returns x, m_p, logs_p."""
        x = self.embedding[torch.as_tensor(ids, dtype=torch.long)].reshape(len(ids), -1)
        x = x * math.sqrt(self.scale_channels)
        x = self.encoder(x)
        stats = self.projection(x)
        h = stats.shape[1] // 2
        return x, stats[:, :h], stats[:, h:2 * h]


# ---- flow -----------------------------------------------------------------

class WN:
    @classmethod
    def read(cls, r, dilation_rate, multi_speaker):
        w = cls()
        w.ms = multi_speaker
        layers, w.kernel = r.int(), r.int()
        w.gates = [Conv1d.read(r, padding=(w.kernel - 1) // 2, dilation=1) for _ in range(layers)]
        w.res_skips = [Conv1d.read(r) for _ in range(layers)]
        w.speaker = Conv1d.read(r) if multi_speaker == 1 else None
        return w

    def __call__(self, x, g):
        out = torch.zeros_like(x)
        hidden = x.shape[1]
        s = self.speaker(g) if self.ms == 1 else None
        for i, (gate, res_skip) in enumerate(zip(self.gates, self.res_skips)):
            a = gate(x)
            if s is not None:
                a = a + s[0, 2 * hidden * i: 2 * hidden * (i + 1)]
            acts = torch.tanh(a[:, :hidden]) * torch.sigmoid(a[:, hidden:])
            rs = res_skip(acts)
            if i < len(self.gates) - 1:
                x = x + rs[:, :hidden]
                out = out + rs[:, hidden:]
            else:
                out = out + rs
        return out


class CouplingLayer:
    @classmethod
    def read(cls, r, dilation_rate, multi_speaker):
        c = cls()
        c.pre = Conv1d.read(r)
        c.wn = WN.read(r, dilation_rate, multi_speaker)
        c.post = Conv1d.read(r)
        return c

    def __call__(self, x, g):
        h = x.shape[1] // 2
        x0, x1 = x[:, :h], x[:, h:2 * h]
        m = self.post(self.wn(self.pre(x0), g))
        out = torch.zeros_like(x)
        out[:, :h] = x0
        out[:, h:2 * h] = x1 - m
        return out


class Flow:
    @classmethod
    def read(cls, r, dilation_rate, multi_speaker):
        f = cls()
        n, _reserved = r.int(), r.any_int()
        f.layers = [CouplingLayer.read(r, dilation_rate, multi_speaker) for _ in range(n)]
        return f

    def __call__(self, x, g):
        """The inverse flow: last layer first, a channel reversal before each."""
        y = x.clone()
        for layer in reversed(self.layers):
            y = layer(flip_channels(y), g)
        return y


# ---- duration predictors --------------------------------------------------

class FixDurationPredictor:
    @classmethod
    def read(cls, r, multi_speaker):
        p = cls()
        p.first, p.first_norm = Conv1d.read(r), LayerNorm.read(r)
        p.second, p.second_norm = Conv1d.read(r), LayerNorm.read(r)
        p.output = Conv1d.read(r)
        p.speaker = Conv1d.read(r) if multi_speaker == 1 else None
        p.ms_flag = multi_speaker
        return p

    def set_ms_spk(self, flag, width):
        self.ms_flag = flag

    def __call__(self, x, g, noise_scale=0.0):
        y = x
        if self.ms_flag == 1:
            y = y + self.speaker(g)[0]
        y = self.first_norm(torch.relu(self.first(y)))
        y = self.second_norm(torch.relu(self.second(y)))
        return self.output(y)[:, :1]


class ElementwiseAffine:
    @classmethod
    def read(cls, r, channels):
        a = cls()
        a.shift = torch.from_numpy(r.floats(channels).astype(np.float64))
        a.log_scale = torch.from_numpy(r.floats(channels).astype(np.float64))
        return a

    def inverse(self, x):
        return (x - self.shift) * torch.exp(-self.log_scale)


class DDSConv:
    @classmethod
    def read(cls, r):
        d = cls()
        layers, k = r.int(), r.int()
        d.depthwise = []
        for i in range(layers):
            dil = k ** i
            d.depthwise.append(Conv1d.read(r, padding=(k * dil - dil) // 2, dilation=dil,
                                           depthwise=1))
        d.pointwise = [Conv1d.read(r) for _ in range(layers)]
        d.norms1 = [LayerNorm.read(r) for _ in range(layers)]
        d.norms2 = [LayerNorm.read(r) for _ in range(layers)]
        return d

    def __call__(self, x, g=None):
        y = x if g is None else x + g
        for dw, pw, n1, n2 in zip(self.depthwise, self.pointwise, self.norms1, self.norms2):
            t = gelu(n1(dw(y)))
            t = gelu(n2(pw(t)))
            y = y + t
        return y


def _spline_knots(u, bound):
    k = u.shape[1]
    w = torch.softmax(u, dim=1)
    w = MIN_BIN + (1 - MIN_BIN * k) * w
    cum = F.pad(torch.cumsum(w, dim=1), (1, 0))
    cum = 2 * bound * cum - bound
    cum[:, 0] = -bound
    cum[:, -1] = bound
    return cum, cum[:, 1:] - cum[:, :-1]


def _bin_index(knots, x):
    shifted = knots.clone()
    shifted[:, -1] += 1e-6
    return ((x[:, None] >= shifted).sum(dim=1) - 1).clamp(0, knots.shape[1] - 2)


def rational_quadratic_spline(x, W, H, D, bound=TAIL_BOUND, inverse=True):
    """Monotonic rational-quadratic spline on (-bound, bound) with identity
    tails. x: [T]; W, H: [T, K]; D: [T, K - 1]. Returns (y, logdet)."""
    inside = (x > -bound) & (x < bound)
    xs = torch.where(inside, x, torch.zeros_like(x))
    Ws = torch.where(inside[:, None], W, torch.zeros_like(W))
    Hs = torch.where(inside[:, None], H, torch.zeros_like(H))
    end = torch.full((x.shape[0], 1), END_SLOPE, dtype=x.dtype)
    slopes = F.softplus(torch.cat([end, D, end], dim=1)) + MIN_SLOPE
    cw, widths = _spline_knots(Ws, bound)
    ch, heights = _spline_knots(Hs, bound)
    idx = _bin_index(ch if inverse else cw, xs)[:, None]

    def at(m):
        return m.gather(1, idx)[:, 0]

    cw_i, w_i, ch_i, h_i = at(cw), at(widths), at(ch), at(heights)
    delta = h_i / w_i
    s0, s1 = at(slopes), slopes[:, 1:].gather(1, idx)[:, 0]
    e = s0 + s1 - 2 * delta
    if inverse:
        u = xs - ch_i
        a = u * e + h_i * (delta - s0)
        b = h_i * s0 - u * e
        c = -delta * u
        disc = b * b - 4 * a * c
        theta = 2 * c / (-b - torch.sqrt(disc))
        y = theta * w_i + cw_i
    else:
        theta = (xs - cw_i) / w_i
    t = theta * (1 - theta)
    den = delta + e * t
    num = delta ** 2 * (s1 * theta ** 2 + 2 * delta * t + s0 * (1 - theta) ** 2)
    if inverse:
        logdet = -(torch.log(num) - 2 * torch.log(den))
    else:
        y = ch_i + h_i * (delta * theta ** 2 + s0 * t) / den
        logdet = torch.log(num) - 2 * torch.log(den)
    return torch.where(inside, y, x), torch.where(inside, logdet, torch.zeros_like(x))


class ConvFlow:
    @classmethod
    def read(cls, r):
        f = cls()
        f.pre = Conv1d.read(r)
        f.dds = DDSConv.read(r)
        f.proj = Conv1d.read(r)
        f.filters = f.pre.weight.shape[0]
        return f

    def __call__(self, z, c):
        """z: 2 x T (channels in rows); returns T x 2."""
        x0, x1 = z[0], z[1]
        h = self.proj(self.dds(self.pre(x0[:, None]), c))
        q = math.sqrt(self.filters)
        k = SPLINE_BINS
        y, _ = rational_quadratic_spline(x1, h[:, :k] / q, h[:, k:2 * k] / q, h[:, 2 * k:])
        return torch.stack([x0, y], dim=1)


class StochasticDurationPredictor:
    @classmethod
    def read(cls, r, multi_speaker):
        p = cls()
        n = r.int()
        p.affine = ElementwiseAffine.read(r, 2)
        p.splines = [ConvFlow.read(r) for _ in range(n)]
        Conv1d.read(r), Conv1d.read(r), DDSConv.read(r)   # posterior branch, unused
        ElementwiseAffine.read(r, 2)
        for _ in range(4):
            ConvFlow.read(r)
        p.pre, p.proj = Conv1d.read(r), Conv1d.read(r)
        p.dds = DDSConv.read(r)
        p.speaker = Conv1d.read(r) if multi_speaker == 1 else None
        p.ms_flag = multi_speaker
        if n < 2:
            raise ModelError("stochastic duration predictor needs at least 2 flows")
        return p

    def set_ms_spk(self, flag, width):
        self.ms_flag = flag

    def __call__(self, x, g, noise_scale=0.0):
        h = self.pre(x)
        if self.ms_flag == 1:
            h = h + self.speaker(g)[0]
        h = self.proj(self.dds(h))
        n = x.shape[0]
        z = noise_scale * torch.randn(2, n, dtype=DT) if noise_scale else torch.zeros(2, n, dtype=DT)
        z = torch.flip(z, dims=[0])
        p = None
        for spline in reversed(self.splines[1:]):
            p = flip_channels(spline(z, h))
            z = p.T
        return self.affine.inverse(p)[:, :1]


# ---- decoders -------------------------------------------------------------

class ResBlock1:
    @classmethod
    def read(cls, r):
        b = cls()
        n = r.int()
        b.first = [Conv1d.read(r) for _ in range(n)]
        b.second = [Conv1d.read(r) for _ in range(n)]
        return b

    def __call__(self, x):
        for c1, c2 in zip(self.first, self.second):
            x = x + c2(leaky(c1(leaky(x, 0.1)), 0.1))
        return x


class Trunk:
    """Input convolution, up-sampling stages with residual blocks; the lists
    that precede the layers are read by the decoder that owns the trunk."""

    def read_lists(self, r, n_up):
        self.rates = [r.any_int() for _ in range(n_up)]
        r.any_int()                                     # reserved
        self.kernels = [r.any_int() for _ in range(r.int())]
        self.res_kernels = [r.any_int() for _ in range(r.int())]
        [r.any_int() for _ in range(3 * r.int())]       # dilation triples, unused
        if len(self.kernels) < n_up or not self.res_kernels:
            raise ModelError("decoder lists too short")

    def read_layers(self, r):
        n_rk = len(self.res_kernels)
        self.input_conv = Conv1d.read(r)
        self.ups = [Conv1dTransposed.read(r, u, math.floor((k - u) / 2))
                    for u, k in zip(self.rates, self.kernels)]
        self.res_blocks = [[ResBlock1.read(r) for _ in range(n_rk)] for _ in self.rates]

    def stages(self, x):
        for up, blocks in zip(self.ups, self.res_blocks):
            x = up(leaky(x, 0.1))
            x = sum(b(x) for b in blocks) / len(blocks)
        return leaky(x, 0.01)


class HiFiGAN(Trunk):
    @classmethod
    def read(cls, r, multi_speaker):
        d = cls()
        d.ms = multi_speaker
        d.read_lists(r, r.int())
        d.read_layers(r)
        d.output_conv = Conv1d.read(r)
        d.speaker = Conv1d.read(r) if multi_speaker == 1 else None
        return d

    def __call__(self, x, g):
        x = self.input_conv(x)
        if self.ms == 1:
            x = x + self.speaker(g)[0]
        return torch.tanh(self.output_conv(self.stages(x)))


HANN16 = torch.hann_window(16, periodic=True, dtype=DT)


def istft(magnitude, phase):
    """Frames in rows, bins in columns; N = 16, hop 4. Returns [(F-1) * 4]."""
    frames = magnitude.shape[0]
    if frames < 2:
        return torch.zeros(0, dtype=DT)
    spec = (magnitude[:, :9] * torch.exp(1j * phase[:, :9])).T
    return torch.istft(spec, n_fft=16, hop_length=4, win_length=16, window=HANN16,
                       center=True, onesided=True)


class SpectralDecoder(Trunk):
    """Generator_Istft (kind "istft"), Generator_MS ("ms") and Generator_MBB ("mbb")."""

    @classmethod
    def read(cls, r, multi_speaker, kind):
        d = cls()
        d.kind = kind
        d.bands, d.post_fft, _reserved, n_up = r.int(), r.int(), r.any_int(), r.int()
        d.bins = d.post_fft // 2 + 1
        d.read_lists(r, n_up)
        d.read_layers(r)
        d.output_conv = Conv1d.read(r)
        d.band_conv = Conv1d.read(r) if kind == "ms" else None
        return d

    def spectra(self, x):
        x = self.stages(self.input_conv(x))
        first = x[1:2] if x.shape[0] >= 2 else torch.zeros_like(x[:1])
        return self.output_conv(torch.cat([first, x], dim=0))

    def band_signal(self, s):
        b = self.bins
        return istft(torch.exp(s[:, :b]), math.pi * torch.sin(s[:, b:2 * b]))

    def sub_bands(self, s):
        m = s.shape[1] // self.bands
        return torch.stack([self.band_signal(s[:, j * m:(j + 1) * m])
                            for j in range(self.bands)], dim=1)

    def __call__(self, x, g):
        s = self.spectra(x)
        if self.kind == "istft":
            return self.band_signal(s)[None, :]          # one row
        y = self.sub_bands(s)
        if self.kind == "mbb":
            return pqmf_synthesis(y)
        v = self.bands
        merged = torch.zeros(v * y.shape[0], v, dtype=DT)
        merged[::v] = v * y
        return self.band_conv(merged)


def pqmf_prototype():
    """Kaiser-windowed sinc low-pass, 63 taps, cut-off 0.15 pi, beta 9."""
    n = np.arange(63, dtype=np.float64) - 31
    with np.errstate(invalid="ignore", divide="ignore"):
        h = np.sin(0.15 * np.pi * n) / (np.pi * n)
    h[31] = 0.15
    return h * np.i0(9 * np.sqrt(1 - (n / 31) ** 2)) / np.i0(9)


def pqmf_filters(bands=4):
    """[bands, 63]: the cosine-modulated synthesis filters."""
    h = pqmf_prototype()
    n = np.arange(63)
    k = np.arange(bands)[:, None]
    phase = (2 * k + 1) * (np.pi / (2 * bands)) * (n - 30.5) - (-1.0) ** k * np.pi / 4
    return 2 * h * np.cos(phase)


def pqmf_synthesis(y):
    """y: L x bands sub-band signals -> (bands * L) x 1, by direct correlation."""
    y = y.numpy() if isinstance(y, torch.Tensor) else np.asarray(y)
    length, bands = y.shape
    filters = pqmf_filters(bands)
    up = np.zeros((bands * length + 62, bands))
    up[31:31 + bands * length:bands] = bands * y
    out = np.zeros(bands * length)
    for k in range(bands):
        out += np.correlate(up[:, k], filters[k], mode="valid")
    return torch.from_numpy(out[:, None])

"""Block writers, one per network block of the model file. Each writes its
block at the stream's cursor inside a named range; hyper-parameters may be
overridden through ModelStream.param for malformed variants. Weights are
normal with std gain / sqrt(fan_in) so activations stay near unit scale."""
import math

import numpy as np

from .stream import conv1d_stored, conv1d_transposed_stored

SPLINE_BINS = 10
SPLINE_PARAMS = 3 * SPLINE_BINS - 1


def conv1d(s, name, in_ch, out_ch, kernel, padding=None, dilation=1, bias=1,
           weight=None, bias_values=None, gain=1.0, bias_gain=0.1):
    """bias: the stored bias flag (1 stores a bias; any other value none)."""
    with s.block(name):
        in_ch = s.param("in_channels", in_ch)
        out_ch = s.param("out_channels", out_ch)
        kernel = s.param("kernel_size", kernel)
        dilation = s.param("dilation", dilation)
        if padding is None:
            padding = (kernel - 1) * dilation // 2
        padding = s.param("padding", padding)
        bias = s.param("bias_flag", bias)
        s.counts([out_ch, in_ch, kernel, padding, dilation, bias])
        if weight is None:
            weight = s.normal((out_ch, in_ch, kernel), in_ch * kernel, gain)
        s.floats(conv1d_stored(weight))
        if bias == 1:
            if bias_values is None:
                bias_values = s.rng.normal(0.0, bias_gain, out_ch)
            s.floats(bias_values)


def conv1d_transposed(s, name, in_ch, out_ch, kernel, stride, padding,
                      dilation=1, bias=1, weight=None, gain=1.0):
    with s.block(name):
        in_ch = s.param("in_channels", in_ch)
        out_ch = s.param("out_channels", out_ch)
        kernel = s.param("kernel_size", kernel)
        s.counts([out_ch, in_ch, kernel, padding, dilation, bias, stride])
        if weight is None:
            # Each output row sums about K / stride taps of every input channel.
            weight = s.normal((in_ch, out_ch, kernel), in_ch * max(kernel // max(stride, 1), 1), gain)
        s.floats(conv1d_transposed_stored(weight))
        if bias == 1:
            s.floats(s.rng.normal(0.0, 0.1, out_ch))


def layer_norm(s, name, channels, gamma=None, beta=None):
    with s.block(name):
        channels = s.param("channels", channels)
        if gamma is None:
            gamma = 1.0 + 0.1 * s.rng.standard_normal(channels)
        if beta is None:
            beta = 0.1 * s.rng.standard_normal(channels)
        s.counts([channels])
        s.floats(gamma)
        s.floats(beta)


def multi_head_attention(s, name, channels, heads, window, reserved=0):
    with s.block(name):
        window = s.param("window", window)
        s.counts([channels, reserved, heads, window])
        head_ch = channels // heads
        if window != 0:
            rows = 2 * abs(window) + 1
            for _ in ("relative_key", "relative_value"):
                s.counts([rows, head_ch])
                s.matrix(s.rng.normal(0.0, head_ch ** -0.5, (rows, head_ch)))
        for proj in ("query_conv", "key_conv", "value_conv", "output_conv"):
            conv1d(s, proj, channels, channels, 1)


def ffn(s, name, hidden, filters, kernel):
    # The block pads itself ("same" padding), so its convolutions store none.
    with s.block(name):
        s.counts([kernel])
        conv1d(s, "first_conv", hidden, filters, kernel, padding=0)
        conv1d(s, "second_conv", filters, hidden, kernel, padding=0)


def attention_encoder(s, name, layers, hidden, heads, window, filters, kernel):
    with s.block(name):
        s.counts([layers])
        for i in range(layers):
            multi_head_attention(s, f"attention{i}", hidden, heads, window)
        for i in range(layers):
            layer_norm(s, f"attention_norm{i}", hidden)
        for i in range(layers):
            ffn(s, f"ffn{i}", hidden, filters, kernel)
        for i in range(layers):
            layer_norm(s, f"ffn_norm{i}", hidden)


def text_encoder(s, p, name="text_encoder"):
    """p: vocab, hidden, scale_channels, layers, heads, window, filter, kernel,
    prior_channels (the projection's output count, normally 2 x flow channels)."""
    with s.block(name):
        vocab, hidden = p["vocab"], p["hidden"]
        s.counts([p.get("scale_channels", hidden), vocab, hidden])
        with s.block("embedding"):
            s.matrix(s.rng.normal(0.0, hidden ** -0.5, (vocab, hidden)))
        attention_encoder(s, "encoder", p["layers"], hidden, p["heads"], p["window"],
                          p["filter"], p["kernel"])
        conv1d(s, "projection", hidden, p["prior_channels"], 1)


def wn(s, name, layers, hidden, kernel, multi_speaker, speaker_width):
    with s.block(name):
        s.counts([layers, kernel])
        for i in range(layers):
            # Stored padding and dilation are replaced by the reader; store
            # values that would not keep the length to prove it.
            conv1d(s, f"gate_conv{i}", hidden, 2 * hidden, kernel, padding=0, dilation=1)
        for i in range(layers):
            out = 2 * hidden if i < layers - 1 else hidden
            conv1d(s, f"res_skip_conv{i}", hidden, out, 1)
        if multi_speaker == 1:
            conv1d(s, "speaker_conv", speaker_width, 2 * hidden * layers, 1)


def coupling_layer(s, name, channels, hidden, layers, kernel, multi_speaker, speaker_width):
    half = channels // 2
    with s.block(name):
        conv1d(s, "input_conv", half, hidden, 1)
        wn(s, "wn", layers, hidden, kernel, multi_speaker, speaker_width)
        conv1d(s, "output_conv", hidden, half, 1, gain=0.5)


def flow(s, p, channels, multi_speaker, speaker_width, name="flow"):
    """p: n_flows, hidden, layers, kernel."""
    with s.block(name):
        s.counts([p["n_flows"], p.get("reserved", 4)])
        for i in range(p["n_flows"]):
            coupling_layer(s, f"layer{i}", channels, p["hidden"], p["layers"], p["kernel"],
                           multi_speaker, speaker_width)


def fix_duration_predictor(s, p, in_ch, multi_speaker, speaker_width, name="duration_predictor"):
    """p: filter, kernel, log_duration_bias."""
    f, k = p["filter"], p["kernel"]
    with s.block(name):
        conv1d(s, "first_conv", in_ch, f, k)
        layer_norm(s, "first_norm", f)
        conv1d(s, "second_conv", f, f, k)
        layer_norm(s, "second_norm", f)
        conv1d(s, "output_conv", f, 1, 1, gain=p.get("log_duration_gain", 0.4),
               bias_values=[p.get("log_duration_bias", 0.7)])
        if multi_speaker == 1:
            conv1d(s, "speaker_conv", speaker_width, in_ch, 1)


def elementwise_affine(s, name, shift, log_scale):
    with s.block(name):
        s.floats(shift)
        s.floats(log_scale)


def dds_conv(s, name, layers, kernel, channels):
    with s.block(name):
        s.counts([layers, kernel])
        for i in range(layers):
            # Depthwise: one input channel per tap; padding and dilation replaced.
            conv1d(s, f"depthwise_conv{i}", 1, channels, kernel, padding=0, dilation=1)
        for i in range(layers):
            conv1d(s, f"pointwise_conv{i}", channels, channels, 1)
        for i in range(layers):
            layer_norm(s, f"first_norm{i}", channels)
        for i in range(layers):
            layer_norm(s, f"second_norm{i}", channels)


def conv_flow(s, name, filters, layers, kernel, output_gain=0.5):
    with s.block(name):
        conv1d(s, "input_conv", 1, filters, 1)
        dds_conv(s, "dds", layers, kernel, filters)
        conv1d(s, "output_conv", filters, SPLINE_PARAMS, 1, gain=output_gain)


def stochastic_duration_predictor(s, p, in_ch, multi_speaker, speaker_width,
                                  name="duration_predictor"):
    """p: filter, kernel, n_flows, dds_layers, log_duration_bias."""
    f, k, layers = p["filter"], p["kernel"], p.get("dds_layers", 3)
    n_flows = p.get("n_flows", 4)
    with s.block(name):
        s.counts([n_flows])
        # log-duration = (spline output - shift) * exp(-log_scale): the shift
        # sets the typical duration.
        elementwise_affine(s, "flow_affine",
                           [-p.get("log_duration_bias", 0.7) + 0.05 * s.rng.standard_normal(),
                            0.1 * s.rng.standard_normal()],
                           0.1 * s.rng.standard_normal(2))
        for i in range(n_flows):
            conv_flow(s, f"flow_spline{i}", f, layers, k)
        conv1d(s, "aux_input_conv", 1, f, 1)
        conv1d(s, "aux_output_conv", f, f, 1)
        dds_conv(s, "aux_dds", layers, k, f)
        elementwise_affine(s, "aux_affine", s.rng.normal(0, 0.1, 2), s.rng.normal(0, 0.1, 2))
        for i in range(4):
            conv_flow(s, f"aux_spline{i}", f, layers, k)
        conv1d(s, "input_conv", in_ch, f, 1)
        conv1d(s, "output_conv", f, f, 1)
        dds_conv(s, "dds", layers, k, f)
        if multi_speaker == 1:
            conv1d(s, "speaker_conv", speaker_width, f, 1)


def res_block1(s, name, channels, kernel, dilations):
    with s.block(name):
        s.counts([len(dilations)])
        for i, d in enumerate(dilations):
            conv1d(s, f"first_conv{i}", channels, channels, kernel, dilation=d, gain=0.7)
        for i in range(len(dilations)):
            conv1d(s, f"second_conv{i}", channels, channels, kernel, gain=0.7)


def upsample_padding(kernel, rate):
    return math.floor((kernel - rate) / 2)


def _trunk_lists(s, p):
    rates, kernels = p["upsample_rates"], p["upsample_kernels"]
    res_kernels, res_dilations = p["res_kernels"], p["res_dilations"]
    s.counts(rates)
    s.counts([p.get("reserved", 512)])
    s.counts([len(kernels)])
    s.counts(kernels)
    s.counts([len(res_kernels)])
    s.counts(res_kernels)
    s.counts([len(res_dilations)])
    for triple in res_dilations:
        s.counts(list(triple))


def _trunk_layers(s, p, latent_ch):
    """input_conv, the up-sampling stages and their residual blocks; returns
    the channel count of the last stage."""
    ch = p["initial_channels"]
    conv1d(s, "input_conv", latent_ch, ch, 7)
    rates, kernels = p["upsample_rates"], p["upsample_kernels"]
    for i, (u, k) in enumerate(zip(rates, kernels)):
        # Stride and padding are replaced by the reader from the lists.
        conv1d_transposed(s, f"upsample{i}", ch >> i, ch >> (i + 1), k, stride=1, padding=0,
                          gain=0.7)
    for i in range(len(rates)):
        for j, (k, dil) in enumerate(zip(p["res_kernels"], p["res_dilations"])):
            res_block1(s, f"res_block{i}_{j}", ch >> (i + 1), k,
                       dil[:p.get("res_layers", len(dil))])
    return ch >> len(rates)


def hifigan(s, p, latent_ch, multi_speaker, speaker_width, name="decoder"):
    """p: initial_channels, upsample_rates, upsample_kernels, res_kernels,
    res_dilations."""
    with s.block(name):
        s.counts([len(p["upsample_rates"])])
        _trunk_lists(s, p)
        last = _trunk_layers(s, p, latent_ch)
        conv1d(s, "output_conv", last, 1, 7, bias=0)
        if multi_speaker == 1:
            conv1d(s, "speaker_conv", speaker_width, p["initial_channels"], 1)


def spectral_decoder(s, p, latent_ch, kind, name="decoder"):
    """kind: "ms", "istft" or "mbb". p adds band_count, post_fft_size,
    spectral_extra (unused columns per band) and band_kernel (ms)."""
    bins = p.get("post_fft_size", 16) // 2 + 1
    bands = p.get("band_count", 4)
    extra = p.get("spectral_extra", 0)
    with s.block(name):
        s.counts([bands, p.get("post_fft_size", 16), p.get("header_reserved", 0),
                  len(p["upsample_rates"])])
        _trunk_lists(s, p)
        last = _trunk_layers(s, p, latent_ch)
        per_band = 2 * bins + extra
        out_ch = per_band if kind == "istft" else bands * per_band
        conv1d(s, "output_conv", last, out_ch, 7, gain=p.get("spectral_gain", 0.5))
        if kind == "ms":
            conv1d(s, "band_conv", bands, 1, p.get("band_kernel", 7))


def decoder(s, p, decoder_type, latent_ch, multi_speaker, speaker_width):
    if decoder_type == 0:
        hifigan(s, p, latent_ch, multi_speaker, speaker_width)
    elif decoder_type in (1, 2, 3):
        spectral_decoder(s, p, latent_ch, {1: "ms", 2: "istft", 3: "mbb"}[decoder_type])
    else:
        raise ValueError(f"no decoder block for decoder_type {decoder_type}")


def duration_predictor(s, p, dp_type, in_ch, multi_speaker, speaker_width):
    if dp_type == 0:
        stochastic_duration_predictor(s, p, in_ch, multi_speaker, speaker_width)
    elif dp_type == 1:
        fix_duration_predictor(s, p, in_ch, multi_speaker, speaker_width)
    else:
        raise ValueError(f"no duration predictor block for dp_type {dp_type}")


def speaker_table(s, count, width, table=None, name="speaker_table"):
    with s.block(name):
        s.counts([count, width])
        if table is None:
            table = s.rng.standard_normal((count, width))
        s.matrix(np.asarray(table).reshape(count, width))


def english_block(s, floats, name="english_block"):
    """The English front end's block, given as floats (its own writer lives
    with the English front end)."""
    with s.block(name):
        s.floats(np.asarray(floats, dtype=np.float32))


def chinese_group(s, name, resources):
    """One resource group: its byte lengths as floats, the bytes back to back,
    then padding to a multiple of 4 bytes from the start of the file."""
    with s.block(name):
        for data in resources:
            if len(data) > 1 << 24:
                raise ValueError("a resource length must be exact in a float")
            s.value(len(data))
        for data in resources:
            s.raw(data)
        s.pad_to_4()

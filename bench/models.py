"""The benchmark's models: realistic sizes for every decoder, written by the
model writer, and the decoder's multiply-add count from its layer shapes.
The English variant (for tts_cli) has the same network and weights, front
end 1 in the header and the English front end's block appended."""
import copy
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))

import modelwriter  # noqa: E402
from modelwriter.model import write_model  # noqa: E402

FRAMES_PER_SECOND = 16000 / 256   # every decoder turns a frame into 256 samples
ENGLISH_FRONTEND = 1
ENGLISH_BLOCK = {"hidden": 32, "embed": 16, "dec_embed": 16, "seed": 3}   # the G2P network

COMMON = {
    "seed": 11,
    "header": {"multi_speaker": 0, "frontend_type": 2, "dp_type": 1, "decoder_type": 0},
    "text_encoder": {"vocab": 219, "hidden": 192, "scale_channels": 192, "layers": 6, "heads": 2,
                     "window": 4, "filter": 768, "kernel": 3, "prior_channels": 384},
    "flow": {"n_flows": 4, "hidden": 192, "layers": 4, "kernel": 5},
    "duration_predictor": {"filter": 256, "kernel": 3, "n_flows": 4, "dds_layers": 3,
                           "log_duration_bias": 1.5},
    "speakers": {"count": 1, "width": 256},
}

RES = {"res_kernels": [3, 7, 11], "res_dilations": [[1, 3, 5]] * 3}
DECODERS = {
    "hifigan": dict(type=0, initial_channels=512, upsample_rates=[8, 8, 2, 2],
                    upsample_kernels=[16, 16, 4, 4], **RES),
    "istft": dict(type=2, initial_channels=512, upsample_rates=[8, 8], upsample_kernels=[16, 16],
                  post_fft_size=16, **RES),
    "ms": dict(type=1, initial_channels=512, upsample_rates=[4, 4], upsample_kernels=[16, 16],
               post_fft_size=16, band_count=4, band_kernel=63, **RES),
    "mbb": dict(type=3, initial_channels=512, upsample_rates=[4, 4], upsample_kernels=[16, 16],
                post_fft_size=16, band_count=4, **RES),
}


def description(decoder, dp="fix", english=False):
    d = copy.deepcopy(COMMON)
    p = dict(DECODERS[decoder])
    d["header"]["decoder_type"] = p.pop("type")
    d["header"]["dp_type"] = {"sdp": 0, "fix": 1}[dp]
    if dp == "sdp":
        d["duration_predictor"]["filter"] = 192
    d["decoder"] = p
    if english:
        # The front end comes after the network and draws no weights from
        # its generator: the network's floats stay those of the plain model.
        d["header"]["frontend_type"] = ENGLISH_FRONTEND
        d["english_block"] = dict(ENGLISH_BLOCK)
    return d


def write(decoder, dp, path, english=False):
    model = write_model(description(decoder, dp, english))
    model.save(path)
    return model.float_count * 4


def decoder_flops_per_frame(decoder, latent=192):
    """Floating-point operations (2 per multiply-add) the decoder needs for
    one input frame, counted from the layer shapes as dense products; a
    transposed convolution counts its taps on the input, without zeros."""
    p = DECODERS[decoder]
    ch = p["initial_channels"]
    flops = 2 * latent * ch * 7                      # input convolution, one step per frame
    steps = 1
    for i, (u, k) in enumerate(zip(p["upsample_rates"], p["upsample_kernels"])):
        cin, cout = ch >> i, ch >> (i + 1)
        flops += 2 * cin * cout * k * steps          # up-sampling, on its input steps
        steps *= u
        for rk, dil in zip(p["res_kernels"], p["res_dilations"]):
            flops += 2 * cout * cout * rk * 2 * len(dil) * steps
    last = ch >> len(p["upsample_rates"])
    if decoder == "hifigan":
        flops += 2 * last * 1 * 7 * steps
    else:
        bands = 1 if decoder == "istft" else p["band_count"]
        flops += 2 * last * bands * 18 * 7 * steps   # spectra; the inverse STFT is small
    return flops

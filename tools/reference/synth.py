"""Reference synthesizer: reads a whole model file and runs the pipeline from
phone ids to the float waveform and the 16-bit samples."""
import numpy as np
import torch

from nets import (DT, FixDurationPredictor, Flow, HiFiGAN, ModelError, Reader, SpectralDecoder,
                  StochasticDurationPredictor, TextEncoder)

SAMPLE_SCALE = np.float32(32737.0)


def to_samples(o):
    """x * 32737 in single precision, truncated toward zero, NaN to 0,
    saturated to the 16-bit range."""
    v = np.asarray(o, dtype=np.float32) * SAMPLE_SCALE
    v = np.where(np.isnan(v), np.float32(0), v)
    v = np.trunc(np.clip(v.astype(np.float64), -32768.0, 32767.0))
    return v.astype(np.int16)


class Synthesizer:
    def __init__(self, data):
        r = Reader(data)
        self.multi_speaker, self.frontend_type, dp_type, dec_type = (
            int(float(v)) for v in r.floats(4))
        ms = self.multi_speaker
        self.block_ends = {"header": r.pos}
        self.text_encoder = TextEncoder.read(r)
        self.block_ends["text_encoder"] = r.pos
        if dec_type == 0:
            self.decoder = HiFiGAN.read(r, ms)
        elif dec_type in (1, 2, 3):
            self.decoder = SpectralDecoder.read(r, ms, {1: "ms", 2: "istft", 3: "mbb"}[dec_type])
        else:
            raise ModelError("unknown decoder type")
        self.block_ends["decoder"] = r.pos
        self.flow = Flow.read(r, 1, ms)
        self.block_ends["flow"] = r.pos
        if dp_type == 0:
            self.dp = StochasticDurationPredictor.read(r, ms)
        elif dp_type == 1:
            self.dp = FixDurationPredictor.read(r, ms)
        else:
            raise ModelError("unknown duration predictor type")
        self.block_ends["duration_predictor"] = r.pos
        self.speaker_table = None
        if ms == 1:
            count, width = r.int(), r.int()
            self.speaker_table = r.matrix(count, width)
            self.dp.set_ms_spk(1, width)
            self.block_ends["speaker_table"] = r.pos
        else:
            self.dp.set_ms_spk(0, 0)

    def speaker_vector(self, speaker):
        if self.multi_speaker != 1:
            return torch.zeros(0, 0, dtype=DT)
        if speaker < 0 or speaker >= self.speaker_table.shape[0]:
            speaker = 0
        return self.speaker_table[speaker:speaker + 1]

    def infer_ids(self, ids, speaker=0, length_scale=1.0):
        """Every intermediate of one synthesis, as the trace names them."""
        g = self.speaker_vector(speaker)
        x, m_p, logs_p = self.text_encoder(ids)
        logw = self.dp(x, g, 0.0)
        w = torch.exp(logw) * float(np.float32(length_scale))
        w_ceil = torch.ceil(w)
        z_p = expand(m_p, w_ceil)
        z = self.flow(z_p, g)
        o = self.decoder(z, g)
        samples = to_samples(o.T.reshape(-1).numpy())   # storage order: column by column
        return dict(x=x, m_p=m_p, logs_p=logs_p, logw=logw, w=w, w_ceil=w_ceil, z_p=z_p, z=z,
                    o=o, samples=samples)


def expand(x, durations):
    reps = [max(int(d), 0) for d in durations[:, 0].tolist()]
    total = max(int(max(sum(durations[:, 0].tolist()), 1.0)), 1)
    out = torch.zeros(total, x.shape[1], dtype=DT)
    rows = torch.repeat_interleave(x, torch.tensor(reps), dim=0)
    out[:rows.shape[0]] = rows
    return out

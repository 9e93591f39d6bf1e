#pragma once
// Multi-stream decoder: the HiFi-GAN up-sampling trunk predicts V sub-band
// spectra (FFT 16) per frame; each becomes a sub-band signal through the
// inverse STFT (hop 4); the sub-bands are spread to V times their rate
// (sample s at time t to time V t, times V, zeros between) and merged by a
// learned convolution. No speaker conditioning.
//
// Model block: that of IstftTrunk, then the merging convolution (one
// convolution block with V input channels).
#include "Generator_base.h"
#include "ModelReader.h"
#include "matrix.h"

struct Generator_MSState;

class Generator_MS : public Generator_base {
 public:
  // Most sub-bands accepted: the fixed spreading layer holds V^3 weights and
  // its output V^2 values per sub-band sample; real models use 4.
  static constexpr int kMaxBands = 64;

  // multi_speaker is stored only: this decoder reads no speaker convolution.
  Generator_MS(ModelReader& in, int multi_speaker);
  ~Generator_MS() override;
  Generator_MS(const Generator_MS&) = delete;
  Generator_MS& operator=(const Generator_MS&) = delete;

  // x: T x latent channels; g is ignored. Returns (V * 4 * T') x the merging
  // convolution's output channels (one column for a waveform) when that
  // convolution keeps the row count.
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g) override;

  int getInputChannels() const override;
  int64_t outputLength(int64_t frames) const override;
  int contextFrames() const override;

 private:
  Generator_MSState* s_ = nullptr;
};

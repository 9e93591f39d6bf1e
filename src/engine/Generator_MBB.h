#pragma once
// Multi-band decoder: the HiFi-GAN up-sampling trunk predicts 4 sub-band
// spectra (FFT 16) per frame; each becomes a sub-band signal through the
// inverse STFT (hop 4), and a fixed 4-band PQMF synthesis bank merges them.
// No speaker conditioning.
//
// Model block: that of IstftTrunk with band_count 4; nothing follows the
// output convolution.
#include "Generator_base.h"
#include "ModelReader.h"
#include "matrix.h"

struct Generator_MBBState;

class Generator_MBB : public Generator_base {
 public:
  // The filter bank's band count, which the model's band_count must equal.
  static constexpr int kBands = 4;

  // multi_speaker is stored only: this decoder reads no speaker convolution.
  Generator_MBB(ModelReader& in, int multi_speaker);
  ~Generator_MBB() override;
  Generator_MBB(const Generator_MBB&) = delete;
  Generator_MBB& operator=(const Generator_MBB&) = delete;

  // x: T x latent channels; g is ignored. Returns (16 * T') x 1 samples.
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g) override;

  int getInputChannels() const override;
  int64_t outputLength(int64_t frames) const override;
  int contextFrames() const override;

 private:
  Generator_MBBState* s_ = nullptr;
};

#pragma once
// iSTFT decoder: the HiFi-GAN up-sampling trunk predicts one magnitude and
// phase spectrum (FFT 16) per frame; the inverse STFT with hop 4 makes the
// waveform. No speaker conditioning.
//
// Model block: that of IstftTrunk; nothing follows the output convolution.
#include "Generator_base.h"
#include "ModelReader.h"
#include "matrix.h"

struct Generator_IstftState;

class Generator_Istft : public Generator_base {
 public:
  // multi_speaker is stored only: this decoder reads no speaker convolution.
  Generator_Istft(ModelReader& in, int multi_speaker);
  ~Generator_Istft() override;
  Generator_Istft(const Generator_Istft&) = delete;
  Generator_Istft& operator=(const Generator_Istft&) = delete;

  // x: T x latent channels; g is ignored. Returns one row of 4 * T' samples,
  // T' being the trunk's rows (T times the product of the rates for
  // length-keeping kernels).
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g) override;

  int getInputChannels() const override;
  int64_t outputLength(int64_t frames) const override;
  int contextFrames() const override;

 private:
  Generator_IstftState* s_ = nullptr;
};

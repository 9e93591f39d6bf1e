#include "Generator_Istft.h"

#include <memory>

#include "IstftTrunk.h"

struct Generator_IstftState {
  int multi_speaker = 0;  // stored, not used
  std::unique_ptr<IstftTrunk> trunk;
};

Generator_Istft::Generator_Istft(ModelReader& in, int multi_speaker)
    : s_(new Generator_IstftState) {
  s_->multi_speaker = multi_speaker;
  s_->trunk = std::make_unique<IstftTrunk>(in);
  // One band: magnitudes then phases in the first 2 x bins channels.
  s_->trunk->checkBands(in, 1);
}

Generator_Istft::~Generator_Istft() { delete s_; }

MatrixXf Generator_Istft::forward(const MatrixXf& x, const MatrixXf& /*g*/) {
  // x: T x latent channels -> 1 x 4 * T'.
  IstftTrunk& trunk = *s_->trunk;
  return trunk.subbandSignals(trunk.spectra(x), 1).transpose();
}

int64_t Generator_Istft::outputLength(int64_t frames) const {
  return s_->trunk->samplesPerBand(frames);
}

int Generator_Istft::contextFrames() const {
  double frames = 0;
  int64_t rate = 1;
  s_->trunk->addContext(frames, rate);
  return wholeFrames(frames);
}

int Generator_Istft::getInputChannels() const { return s_->trunk->getInputChannels(); }

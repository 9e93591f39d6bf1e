/*
 * Joins an IstftTrunk to a fixed 4-band PQMF synthesis bank. forward turns the latent frames into
 * four sub-band signals and merges them. outputLength multiplies the trunk's per-band length by
 * the band count, and contextFrames adds the synthesis filters' reach to the trunk's context.
 */
#include "Generator_MBB.h"

#include <memory>
#include <string>

#include "IstftTrunk.h"
#include "pqmf.h"

struct Generator_MBBState {
  int multi_speaker = 0;  // stored, not used
  std::unique_ptr<IstftTrunk> trunk;
  std::unique_ptr<pqmf> filter_bank;  // 4 bands
};

Generator_MBB::Generator_MBB(ModelReader& in, int multi_speaker) : s_(new Generator_MBBState) {
  Generator_MBBState& s = *s_;
  s.multi_speaker = multi_speaker;
  s.trunk = std::make_unique<IstftTrunk>(in);
  // The trunk's band count comes from the model block, and it must match the fixed bank before the
  // bank is built.
  in.check(s.trunk->bandCount() == kBands,
           "multi-band decoder band_count " + std::to_string(s.trunk->bandCount()) +
               " does not match the filter bank's " + std::to_string(kBands) + " bands");
  s.trunk->checkBands(in, kBands);
  s.filter_bank = std::make_unique<pqmf>(kBands);
}

Generator_MBB::~Generator_MBB() { delete s_; }

MatrixXf Generator_MBB::forward(const MatrixXf& x, const MatrixXf& /*g*/) {
  // x: T x latent channels -> (16 * T') x 1.
  Generator_MBBState& s = *s_;
  return s.filter_bank->forward(s.trunk->subbandSignals(s.trunk->spectra(x), kBands));
}

int64_t Generator_MBB::outputLength(int64_t frames) const {
  return kBands * s_->trunk->samplesPerBand(frames);
}

int Generator_MBB::contextFrames() const {
  double frames = 0;
  int64_t rate = 1;
  s_->trunk->addContext(frames, rate);
  // Converts the prototype filter's kPrototypeTaps merged samples into frames: after addContext,
  // each frame gives rate samples per band, and kBands times that once merged.
  frames += static_cast<double>(kPrototypeTaps) / (rate * kBands);  // the synthesis filters
  return wholeFrames(frames);
}

int Generator_MBB::getInputChannels() const { return s_->trunk->getInputChannels(); }

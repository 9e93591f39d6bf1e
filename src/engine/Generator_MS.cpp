/*
 * An IstftTrunk makes V sub-band signals, a fixed transposed convolution spreads them in time, and
 * a learned convolution maps the V channels to the output. V comes from the trunk's model block
 * and must lie in 1..kMaxBands. outputLength and contextFrames follow the same chain of stages.
 */
#include "Generator_MS.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "IstftTrunk.h"
#include "nn_conv1d.h"
#include "nn_conv1d_transposed.h"

struct Generator_MSState {
  int multi_speaker = 0;  // stored, not used
  std::unique_ptr<IstftTrunk> trunk;
  std::unique_ptr<nn_conv1d> band_conv;              // V -> output channels, learned
  std::unique_ptr<nn_conv1d_transposed> band_merge;  // V -> V, fixed spreading
};

namespace {

// Transposed convolution V -> V, kernel V, stride V, no bias: input channel
// j feeds output channel j at tap 0 with weight V.
std::unique_ptr<nn_conv1d_transposed> spreadingLayer(int bands) {
  // For V = 4 this is a 4 x 16 weight holding 4 at (0,0), (1,4), (2,8) and (3,12). With stride 4,
  // each sample of a band becomes 4 samples in its own channel: 4 times the value, then three
  // zeros.
  MatrixXf weight = MatrixXf::Zero(bands, int64_t{bands} * bands);
  for (int j = 0; j < bands; ++j) weight(j, int64_t{j} * bands) = static_cast<float>(bands);
  return std::make_unique<nn_conv1d_transposed>(bands, bands, bands, 0, 1, 0, bands, weight,
                                                MatrixXf());
}

}  // namespace

Generator_MS::Generator_MS(ModelReader& in, int multi_speaker) : s_(new Generator_MSState) {
  Generator_MSState& s = *s_;
  s.multi_speaker = multi_speaker;
  s.trunk = std::make_unique<IstftTrunk>(in);
  const int bands = s.trunk->bandCount();
  in.check(bands >= 1 && bands <= kMaxBands, "multi-stream decoder band_count " +
                                                 std::to_string(bands) + " is outside 1.." +
                                                 std::to_string(kMaxBands));
  s.trunk->checkBands(in, bands);
  // The merge layer is built only when every check so far has passed, so a rejected band count
  // never sizes its weight.
  if (in.ok()) s.band_merge = spreadingLayer(bands);
  s.band_conv = std::make_unique<nn_conv1d>(in);
  // After a failed read band_merge may be null, so the checks below must stay behind this return.
  if (!in.ok()) return;
  in.check(s.band_merge->ok(), "multi-stream decoder band merge: " + s.band_merge->error());
  in.check(s.band_conv->get_in_channels_num() == bands,
           "multi-stream decoder band convolution expects " +
               std::to_string(s.band_conv->get_in_channels_num()) + " channels, not the " +
               std::to_string(bands) + " sub-bands");
}

Generator_MS::~Generator_MS() { delete s_; }

MatrixXf Generator_MS::forward(const MatrixXf& x, const MatrixXf& /*g*/) {
  // x: T x latent channels -> (V * 4 * T') x band_conv output channels.
  Generator_MSState& s = *s_;
  const MatrixXf subbands = s.trunk->subbandSignals(s.trunk->spectra(x), s.trunk->bandCount());
  return s.band_conv->forward(s.band_merge->forward(subbands));
}

int64_t Generator_MS::outputLength(int64_t frames) const {
  const Generator_MSState& s = *s_;
  // merged is held in 64 bits and clamped to the int range before it goes to band_conv's
  // output_length.
  const int64_t merged = s.band_merge->output_length(s.trunk->samplesPerBand(frames));
  return s.band_conv->output_length(
      static_cast<int>(std::min<int64_t>(merged, std::numeric_limits<int>::max())));
}

int Generator_MS::contextFrames() const {
  const Generator_MSState& s = *s_;
  double frames = 0;
  int64_t rate = 1;
  s.trunk->addContext(frames, rate);
  // The merge acts on per-band samples (rate per frame), and the band convolution acts on merged
  // samples, V times as many per frame.
  frames += static_cast<double>(s.band_merge->reach()) / rate;
  frames += static_cast<double>(s.band_conv->reach()) / (rate * s.trunk->bandCount());
  return wholeFrames(frames);
}

int Generator_MS::getInputChannels() const { return s_->trunk->getInputChannels(); }

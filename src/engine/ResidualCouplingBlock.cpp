/*
 * Reads the flow's coupling layers and checks that each agrees with layer 0 on half channels and
 * speaker width. forward runs the inverse direction: from the last layer to the first, each layer
 * receives its input with the channel order reversed. contextFrames adds up the layers' contexts,
 * counted in int64 and capped at the int maximum.
 */
#include "ResidualCouplingBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ResidualCouplingLayer.h"
#include "nn_activations.h"

struct ResidualCouplingBlockState {
  int n_flows = 0;
  int reserved = 0;  // kept, unused
  int multi_speaker = 0;
  std::vector<std::unique_ptr<ResidualCouplingLayer>> layers;  // layer 0 first
};

ResidualCouplingBlock::ResidualCouplingBlock(ModelReader& in, int dilation_rate, int multi_speaker)
    : s_(new ResidualCouplingBlockState) {
  ResidualCouplingBlockState& s = *s_;
  s.multi_speaker = multi_speaker;
  s.n_flows = in.readInt("flow n_flows");
  s.reserved = in.readUnusedInt("flow reserved value");
  // Stops at the first failure so that a large count read from a short model builds no more
  // layers.
  for (int i = 0; i < s.n_flows && in.ok(); ++i)
    s.layers.push_back(std::make_unique<ResidualCouplingLayer>(in, dilation_rate, multi_speaker));
  if (!in.ok()) {
    // Fewer layers than n_flows may exist here; a count of 0 keeps forward from indexing layers
    // that were never built.
    s.n_flows = 0;  // never run a half-read flow
    return;
  }
  // Every layer sees the same c channels and the same speaker row.
  for (int i = 1; i < s.n_flows; ++i) {
    in.check(s.layers[i]->getHalfChannels() == s.layers[0]->getHalfChannels(),
             "flow layer " + std::to_string(i) + " works on other channels than layer 0");
    in.check(s.layers[i]->getSpeakerChannels() == s.layers[0]->getSpeakerChannels(),
             "flow layer " + std::to_string(i) + " has another speaker width than layer 0");
  }
}

ResidualCouplingBlock::~ResidualCouplingBlock() { delete s_; }

MatrixXf ResidualCouplingBlock::forward(const MatrixXf& x, const MatrixXf& g) {
  // x: T x c -> T x c. The result is not reversed back after layer 0.
  ResidualCouplingBlockState& s = *s_;
  MatrixXf y = x;
  // The channel reversal comes before every layer, the first one run (the last stored) included.
  for (int i = s.n_flows - 1; i >= 0; --i) y = s.layers[i]->forward(nn_flip(y, 1), g);
  return y;
}

int ResidualCouplingBlock::getHalfChannels() const {
  // An empty flow reports 0, meaning any channel count passes through.
  return s_->layers.empty() ? 0 : s_->layers[0]->getHalfChannels();
}

int ResidualCouplingBlock::getSpeakerChannels() const {
  return s_->layers.empty() ? 0 : s_->layers[0]->getSpeakerChannels();
}

int ResidualCouplingBlock::getFlowCount() const { return s_->n_flows; }

int ResidualCouplingBlock::contextFrames() const {
  int64_t frames = 0;
  for (const auto& layer : s_->layers) frames += layer->contextFrames();
  return static_cast<int>(std::min<int64_t>(frames, std::numeric_limits<int>::max()));
}

#include "ResBlock1.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "nn_conv1d.h"
#include "parallel.h"

struct ResBlock1State {
  int num_layers = 0;
  std::vector<std::unique_ptr<nn_conv1d>> first_convs;   // C -> C, one per layer
  std::vector<std::unique_ptr<nn_conv1d>> second_convs;  // C -> C, one per layer
};

namespace {

// The residual sum needs every convolution to map C channels to C and to
// keep the row count (padding = dilation * (kernel - 1) / 2).
void checkResidualConv(ModelReader& in, const nn_conv1d& conv, int channels, const char* which,
                       int layer) {
  const std::string where =
      std::string("residual block ") + which + " convolution of layer " + std::to_string(layer);
  in.check(conv.get_in_channels_num() == channels && conv.get_out_channels_num() == channels,
           where + " does not map " + std::to_string(channels) + " channels to as many");
  in.check(conv.output_length(1) == 1, where + " does not keep the row count");
}

}  // namespace

ResBlock1::ResBlock1(ModelReader& in) : s_(new ResBlock1State) {
  ResBlock1State& s = *s_;
  s.num_layers = in.readInt("residual block layer count");
  // Stop at the first failure: a huge count read from a short model must
  // not make us build millions of empty layers.
  for (int l = 0; l < s.num_layers && in.ok(); ++l)
    s.first_convs.push_back(std::make_unique<nn_conv1d>(in));
  for (int l = 0; l < s.num_layers && in.ok(); ++l)
    s.second_convs.push_back(std::make_unique<nn_conv1d>(in));
  if (!in.ok()) {
    s.num_layers = 0;  // never run a half-read block
    return;
  }
  const int channels = getChannels();
  for (int l = 0; l < s.num_layers; ++l) {
    checkResidualConv(in, *s.first_convs[l], channels, "first", l);
    checkResidualConv(in, *s.second_convs[l], channels, "second", l);
  }
}

ResBlock1::~ResBlock1() { delete s_; }

namespace {

// y += c2(leaky(c1(leaky(y)))) layer by layer, the activations taken as the
// layers read; `add` is the time-major or the channel-major form.
using AddForward = void (nn_conv1d::*)(const MatrixXf&, float, MatrixXf&);

MatrixXf runLayers(ResBlock1State& s, const MatrixXf& x, AddForward add) {
  MatrixXf y(x.rows(), x.cols());
  MatrixXf t(y.rows(), y.cols());
  const float* from = x.data();
  float *to = y.data(), *scratch = t.data();
  parallel::forValues(y.size(),
                      [&](int64_t a, int64_t n) { std::copy(from + a, from + a + n, to + a); });
  for (int l = 0; l < s.num_layers; ++l) {
    parallel::forValues(
        t.size(), [&](int64_t a, int64_t n) { std::fill(scratch + a, scratch + a + n, 0.0f); });
    ((*s.first_convs[l]).*add)(y, 0.1f, t);
    ((*s.second_convs[l]).*add)(t, 0.1f, y);
  }
  return y;
}

}  // namespace

MatrixXf ResBlock1::forward(const MatrixXf& x) {
  // x: T x C -> T x C.
  return runLayers(*s_, x, &nn_conv1d::addForward);
}

int ResBlock1::getChannels() const {
  return s_->first_convs.empty() ? 0 : s_->first_convs[0]->get_in_channels_num();
}

bool ResBlock1::runsChannelMajor() const {
  for (int l = 0; l < s_->num_layers; ++l) {
    if (!s_->first_convs[l]->hasChannelMajorForm() || !s_->second_convs[l]->hasChannelMajorForm())
      return false;
  }
  return true;
}

MatrixXf ResBlock1::forwardChannelMajor(const MatrixXf& xt) {
  return runLayers(*s_, xt, &nn_conv1d::addForwardChannelMajor);
}

int ResBlock1::reach() const {
  int rows = 0;
  for (int l = 0; l < s_->num_layers; ++l)
    rows += s_->first_convs[l]->reach() + s_->second_convs[l]->reach();
  return rows;
}

int ResBlock1::getLayerCount() const { return s_->num_layers; }

#include "DDSConv.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nn_activations.h"
#include "nn_conv1d.h"
#include "nn_layer_norm.h"

struct DDSConvState {
  int layer_count = 0;
  int kernel_size = 0;
  std::vector<std::unique_ptr<nn_conv1d>> depthwise_convs;  // C channels, dilation k^i
  std::vector<std::unique_ptr<nn_conv1d>> pointwise_convs;  // C -> C
  std::vector<std::unique_ptr<nn_layer_norm>> first_norms;
  std::vector<std::unique_ptr<nn_layer_norm>> second_norms;
};

namespace {

// Longest dilated span accepted: models use a few dozen rows; every layer
// pads its input by half of this, so it bounds the memory of forward.
constexpr int64_t kMaxSpan = 1 << 16;

std::string layerName(const char* what, int i) {
  return std::string("DDSConv ") + what + " of layer " + std::to_string(i);
}

void readLayers(ModelReader& in, DDSConvState& s) {
  const int k = s.kernel_size;
  int64_t dilation = 1;
  for (int i = 0; i < s.layer_count && in.ok(); ++i) {
    // The dilated span must stay a sane int for every layer.
    in.check((k - 1) * dilation <= kMaxSpan,
             "DDSConv dilation " + std::to_string(k) + "^" + std::to_string(i) + " is too large");
    if (!in.ok()) break;
    const int padding =
        static_cast<int>(std::floor(static_cast<double>(k * dilation - dilation) * 0.5));
    s.depthwise_convs.push_back(
        std::make_unique<nn_conv1d>(in, padding, static_cast<int>(dilation), 1));
    dilation *= k;
  }
  for (int i = 0; i < s.layer_count && in.ok(); ++i)
    s.pointwise_convs.push_back(std::make_unique<nn_conv1d>(in));
  for (int i = 0; i < s.layer_count && in.ok(); ++i)
    s.first_norms.push_back(std::make_unique<nn_layer_norm>(in));
  for (int i = 0; i < s.layer_count && in.ok(); ++i)
    s.second_norms.push_back(std::make_unique<nn_layer_norm>(in));
}

// Every layer keeps C channels and the row count, so the residual sums fit.
void checkShapes(ModelReader& in, const DDSConvState& s) {
  const int c = s.depthwise_convs.empty() ? 0 : s.depthwise_convs[0]->get_out_channels_num();
  for (int i = 0; i < s.layer_count; ++i) {
    const nn_conv1d& dw = *s.depthwise_convs[i];
    const nn_conv1d& pw = *s.pointwise_convs[i];
    in.check(dw.get_out_channels_num() == c,
             layerName("depthwise convolution", i) + " has other channels than layer 0");
    in.check(dw.get_kernel_size() == s.kernel_size,
             layerName("depthwise convolution", i) + " has another kernel than the stack's");
    in.check(dw.output_length(1) == 1,
             layerName("depthwise convolution", i) + " does not keep the row count");
    in.check(pw.get_in_channels_num() == c && pw.get_out_channels_num() == c,
             layerName("pointwise convolution", i) + " does not map C channels to C");
    in.check(pw.output_length(1) == 1,
             layerName("pointwise convolution", i) + " does not keep the row count");
    in.check(s.first_norms[i]->get_channels() == c && s.second_norms[i]->get_channels() == c,
             layerName("norm", i) + " does not match the channels");
  }
}

}  // namespace

DDSConv::DDSConv(ModelReader& in) : s_(new DDSConvState) {
  DDSConvState& s = *s_;
  s.layer_count = in.readInt("DDSConv layer count");
  s.kernel_size = in.readInt("DDSConv kernel size", 1);
  // An even kernel cannot be padded to keep the row count.
  in.check(s.kernel_size % 2 == 1,
           "DDSConv kernel size " + std::to_string(s.kernel_size) + " is not odd");
  readLayers(in, s);
  if (in.ok()) {
    checkShapes(in, s);
  } else {
    s.layer_count = 0;  // never run a half-read stack
  }
}

DDSConv::~DDSConv() { delete s_; }

MatrixXf DDSConv::forward(const MatrixXf& x, const MatrixXf& g, int flag) {
  // x: T x C -> T x C.
  DDSConvState& s = *s_;
  MatrixXf y = flag == 1 ? MatrixXf(x + g) : x;
  for (int i = 0; i < s.layer_count; ++i) {
    MatrixXf t = nn_gelu(s.first_norms[i]->forward(s.depthwise_convs[i]->forward(y)));
    t = nn_gelu(s.second_norms[i]->forward(s.pointwise_convs[i]->forward(std::move(t))));
    y += t;
  }
  return y;
}

int DDSConv::getChannels() const {
  return s_->depthwise_convs.empty() ? 0 : s_->depthwise_convs[0]->get_out_channels_num();
}

int DDSConv::getLayerCount() const { return s_->layer_count; }

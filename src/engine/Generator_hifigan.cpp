#include "Generator_hifigan.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ResBlock1.h"
#include "nn_activations.h"
#include "nn_conv1d.h"
#include "nn_conv1d_transposed.h"

struct Generator_hifiGanState {
  int multi_speaker = 0;  // 1: speaker_conv is held and used
  int num_upsamples = 0;
  std::vector<int> upsample_rates;  // one per stage
  int reserved = 0;                 // kept, unused
  int num_upsample_kernels = 0;
  std::vector<int> upsample_kernel_sizes;  // entry i sets stage i's padding
  int num_res_kernels = 0;
  std::vector<int> res_kernel_sizes;  // kept; only their count matters
  int num_res_dilations = 0;
  std::vector<int> res_dilations;  // kept, 3 per triple, unused
  std::unique_ptr<nn_conv1d> input_conv;
  std::vector<std::unique_ptr<nn_conv1d_transposed>> upsample_convs;  // one per stage
  std::vector<std::unique_ptr<ResBlock1>> res_blocks;  // block j of stage i at i * n_rk + j
  std::unique_ptr<nn_conv1d> output_conv;
  std::unique_ptr<nn_conv1d> speaker_conv;  // only for multi_speaker 1
};

namespace {

// A value that no operation uses, kept as an int: truncated when it fits,
// else 0, so an odd stored value never reaches an undefined conversion.
int keptInt(float v) {
  const double d = v;
  if (!(d > std::numeric_limits<int>::min() - 1.0 && d < std::numeric_limits<int>::max() + 1.0))
    return 0;
  return static_cast<int>(v);
}

std::vector<int> keptInts(const MatrixXf& m) {
  std::vector<int> out;
  out.reserve(static_cast<size_t>(m.size()));
  for (Eigen::Index i = 0; i < m.size(); ++i) out.push_back(keptInt(m.data()[i]));
  return out;
}

std::string stageName(int i) { return "up-sampling stage " + std::to_string(i); }

void readCounts(ModelReader& in, Generator_hifiGanState& s) {
  s.num_upsamples = in.readInt("decoder num_upsamples");
  int64_t total_rate = 1;
  for (int i = 0; i < s.num_upsamples && in.ok(); ++i) {
    const int rate = in.readInt("decoder upsample rate", 1, Generator_hifiGan::kMaxUpsampling);
    total_rate *= rate;
    in.check(total_rate <= Generator_hifiGan::kMaxUpsampling,
             "decoder up-sampling rates multiply to more than " +
                 std::to_string(Generator_hifiGan::kMaxUpsampling));
    s.upsample_rates.push_back(rate);
  }
  s.reserved = keptInt(in.readFloat("decoder reserved value"));
  s.num_upsample_kernels = in.readInt("decoder num_upsample_kernels");
  in.check(s.num_upsample_kernels >= s.num_upsamples,
           "decoder has fewer up-sampling kernel sizes than stages");
  const MatrixXf kernels =
      in.readMatrix("decoder upsample kernel sizes", s.num_upsample_kernels, 1);
  for (Eigen::Index i = 0; i < kernels.size() && in.ok(); ++i) {
    const float k = kernels(i);
    in.check(k >= 0.0f && k <= ModelReader::kMaxCount,
             "decoder upsample kernel size " + std::to_string(k) + " is out of range");
    s.upsample_kernel_sizes.push_back(keptInt(k));
  }
  s.num_res_kernels = in.readInt("decoder num_res_kernels", 1);
  s.res_kernel_sizes = keptInts(in.readMatrix("decoder res kernel sizes", s.num_res_kernels, 1));
  s.num_res_dilations = in.readInt("decoder num_res_dilations");
  s.res_dilations =
      keptInts(in.readMatrix("decoder res dilations", 3 * int64_t{s.num_res_dilations}, 1));
}

// floor((k - u) / 2), halved in floating point as the stored models expect.
int stagePadding(int kernel, int rate) {
  return static_cast<int>(std::floor((static_cast<double>(kernel) - rate) / 2.0));
}

void readStages(ModelReader& in, Generator_hifiGanState& s) {
  for (int i = 0; i < s.num_upsamples && in.ok(); ++i) {
    const int rate = s.upsample_rates[i];
    const int kernel = s.upsample_kernel_sizes[i];
    in.check(kernel >= rate, stageName(i) + ": kernel size " + std::to_string(kernel) +
                                 " below its rate " + std::to_string(rate) +
                                 " gives a negative padding");
    s.upsample_convs.push_back(
        std::make_unique<nn_conv1d_transposed>(in, rate, stagePadding(kernel, rate)));
  }
  const int64_t blocks = int64_t{s.num_upsamples} * s.num_res_kernels;
  for (int64_t b = 0; b < blocks && in.ok(); ++b)
    s.res_blocks.push_back(std::make_unique<ResBlock1>(in));
}

// Channel counts must chain from the input convolution through every stage
// to the output convolution; the speaker row is added after input_conv.
void checkChain(ModelReader& in, const Generator_hifiGanState& s) {
  int channels = s.input_conv->get_out_channels_num();
  for (int i = 0; i < s.num_upsamples; ++i) {
    const nn_conv1d_transposed& up = *s.upsample_convs[i];
    in.check(up.get_in_channels_num() == channels,
             stageName(i) + " expects " + std::to_string(up.get_in_channels_num()) +
                 " channels but receives " + std::to_string(channels));
    channels = up.get_out_channels_num();
    for (int j = 0; j < s.num_res_kernels; ++j) {
      const int block_channels = s.res_blocks[int64_t{i} * s.num_res_kernels + j]->getChannels();
      in.check(block_channels == 0 || block_channels == channels,
               stageName(i) + ": residual block " + std::to_string(j) + " has " +
                   std::to_string(block_channels) + " channels, the stage " +
                   std::to_string(channels));
    }
  }
  in.check(s.output_conv->get_in_channels_num() == channels,
           "decoder output convolution expects " +
               std::to_string(s.output_conv->get_in_channels_num()) + " channels but receives " +
               std::to_string(channels));
  if (s.speaker_conv) {
    in.check(s.speaker_conv->get_out_channels_num() == s.input_conv->get_out_channels_num(),
             "decoder speaker convolution does not give the input convolution's channels");
    in.check(s.speaker_conv->output_length(1) >= 1,
             "decoder speaker convolution gives no row for one speaker vector");
  }
}

}  // namespace

Generator_hifiGan::Generator_hifiGan(ModelReader& in, int multi_speaker)
    : s_(new Generator_hifiGanState) {
  Generator_hifiGanState& s = *s_;
  s.multi_speaker = multi_speaker;
  readCounts(in, s);
  s.input_conv = std::make_unique<nn_conv1d>(in);
  readStages(in, s);
  s.output_conv = std::make_unique<nn_conv1d>(in);
  if (multi_speaker == 1) s.speaker_conv = std::make_unique<nn_conv1d>(in);
  if (in.ok()) checkChain(in, s);
}

Generator_hifiGan::~Generator_hifiGan() { delete s_; }

MatrixXf Generator_hifiGan::forward(const MatrixXf& x, const MatrixXf& g) {
  // x: T x latent channels -> L x output channels.
  Generator_hifiGanState& s = *s_;
  MatrixXf y = s.input_conv->forward(x);
  if (s.speaker_conv) y.rowwise() += s.speaker_conv->forward(g).row(0);
  const float blocks_per_stage = static_cast<float>(s.num_res_kernels);
  for (int i = 0; i < s.num_upsamples; ++i) {
    y = s.upsample_convs[i]->forward(nn_leaky_relu(y, 0.1f));
    // Every block of the stage reads the same input; their sum is kept in place.
    const int64_t first = int64_t{i} * s.num_res_kernels;
    MatrixXf sum = s.res_blocks[first]->forward(y);
    for (int j = 1; j < s.num_res_kernels; ++j) sum += s.res_blocks[first + j]->forward(y);
    sum.array() /= blocks_per_stage;
    y.swap(sum);
  }
  return nn_tanh(s.output_conv->forward(nn_leaky_relu(y)));
}

int Generator_hifiGan::getInputChannels() const { return s_->input_conv->get_in_channels_num(); }

int Generator_hifiGan::getSpeakerChannels() const {
  return s_->speaker_conv ? s_->speaker_conv->get_in_channels_num() : 0;
}

int64_t Generator_hifiGan::outputLength(int64_t t) const {
  const auto clamp = [](int64_t v) {
    return static_cast<int>(std::min<int64_t>(v, std::numeric_limits<int>::max()));
  };
  int64_t rows = s_->input_conv->output_length(clamp(t));
  for (const auto& up : s_->upsample_convs) rows = up->output_length(rows);
  return s_->output_conv->output_length(clamp(rows));
}

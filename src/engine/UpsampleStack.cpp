/*
 * Builds and runs the up-sampling stages of a decoder. Reading happens in two calls around the
 * decoder's input convolution. readCounts stores the rates and kernel sizes and checks their
 * bounds, and readStages builds one transposed convolution per stage and n_rk residual blocks per
 * stage. checkChain then checks that the stages' channel counts follow on from one another.
 * forward applies each stage and averages its residual blocks, either row-major or on a transposed
 * copy. outputLength and addContext follow the same stages to give the output length and the input
 * context.
 */
#include "UpsampleStack.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ResBlock1.h"
#include "matrix_transpose.h"
#include "nn_activations.h"
#include "nn_conv1d_transposed.h"
#include "parallel.h"

struct UpsampleStackState {
  std::string owner;  // for messages
  int num_upsamples = 0;
  std::vector<int> upsample_rates;  // one per stage
  int reserved = 0;                 // kept, unused
  int num_upsample_kernels = 0;
  std::vector<int> upsample_kernel_sizes;  // entry i sets stage i's padding
  int num_res_kernels = 0;
  std::vector<int> res_kernel_sizes;  // kept; only their count matters
  int num_res_dilations = 0;
  std::vector<int> res_dilations;                                     // kept, 3 per triple, unused
  std::vector<std::unique_ptr<nn_conv1d_transposed>> upsample_convs;  // one per stage
  std::vector<std::unique_ptr<ResBlock1>> res_blocks;  // block j of stage i at i * n_rk + j
};

namespace {

// True only when every block of the stage offers the channel-major path. One block without it
// sends the whole stage down the row-major path.
bool stageRunsChannelMajor(const UpsampleStackState& s, int64_t first) {
  for (int j = 0; j < s.num_res_kernels; ++j) {
    if (!s.res_blocks[first + j]->runsChannelMajor()) return false;
  }
  return true;
}

// floor((k - u) / 2), halved in floating point as the stored models expect.
int stagePadding(int kernel, int rate) {
  // For example, kernel 16 with rate 8 gives padding 4, and kernel 7 with rate 4 gives floor(1.5)
  // = 1. A kernel below its rate would give a negative padding, so readStages refuses it.
  return static_cast<int>(std::floor((static_cast<double>(kernel) - rate) / 2.0));
}

}  // namespace

UpsampleStack::UpsampleStack(const std::string& owner) : s_(new UpsampleStackState) {
  s_->owner = owner;
}

UpsampleStack::~UpsampleStack() { delete s_; }

void UpsampleStack::readCounts(ModelReader& in) {
  UpsampleStackState& s = *s_;
  const std::string& o = s.owner;
  s.num_upsamples = in.readInt((o + " num_upsamples").c_str());
  int64_t total_rate = 1;
  // The loop stops at the first failure, so the running product is never more than kMaxUpsampling
  // times one rate and fits in int64. For example, rates 8, 8, 2, 2 multiply to 256.
  for (int i = 0; i < s.num_upsamples && in.ok(); ++i) {
    const int rate = in.readInt((o + " upsample rate").c_str(), 1, kMaxUpsampling);
    total_rate *= rate;
    in.check(total_rate <= kMaxUpsampling,
             o + " up-sampling rates multiply to more than " + std::to_string(kMaxUpsampling));
    s.upsample_rates.push_back(rate);
  }
  s.reserved = in.readUnusedInt((o + " reserved value").c_str());
  s.num_upsample_kernels = in.readInt((o + " num_upsample_kernels").c_str());
  // Without this check, readStages could index upsample_kernel_sizes past its end for the last
  // stages.
  in.check(s.num_upsample_kernels >= s.num_upsamples,
           o + " has fewer up-sampling kernel sizes than stages");
  const MatrixXf kernels =
      in.readMatrix((o + " upsample kernel sizes").c_str(), s.num_upsample_kernels, 1);
  // A fractional size is truncated by the cast, so 16.7 becomes 16. After a failure the loop
  // stops, and readStages skips its work because the reader is no longer ok.
  for (Eigen::Index i = 0; i < kernels.size() && in.ok(); ++i) {
    const float k = kernels(i);
    in.check(k >= 0.0f && k <= ModelReader::kMaxCount,
             o + " upsample kernel size " + std::to_string(k) + " is out of range");
    s.upsample_kernel_sizes.push_back(static_cast<int>(k));
  }
  s.num_res_kernels = in.readInt((o + " num_res_kernels").c_str(), 1);
  s.res_kernel_sizes = in.readUnusedInts((o + " res kernel sizes").c_str(), s.num_res_kernels);
  s.num_res_dilations = in.readInt((o + " num_res_dilations").c_str());
  // The 3 * count is computed in 64 bits so a large stored count cannot overflow an int.
  s.res_dilations =
      in.readUnusedInts((o + " res dilations").c_str(), 3 * int64_t{s.num_res_dilations});
}

void UpsampleStack::readStages(ModelReader& in) {
  UpsampleStackState& s = *s_;
  for (int i = 0; i < s.num_upsamples && in.ok(); ++i) {
    const int rate = s.upsample_rates[i];
    const int kernel = s.upsample_kernel_sizes[i];
    in.check(kernel >= rate, s.owner + " up-sampling stage " + std::to_string(i) +
                                 ": kernel size " + std::to_string(kernel) + " below its rate " +
                                 std::to_string(rate) + " gives a negative padding");
    s.upsample_convs.push_back(
        std::make_unique<nn_conv1d_transposed>(in, rate, stagePadding(kernel, rate)));
  }
  // Block b of this loop belongs to stage b / n_rk, matching the i * n_rk + j indexing used
  // elsewhere.
  const int64_t blocks = int64_t{s.num_upsamples} * s.num_res_kernels;
  for (int64_t b = 0; b < blocks && in.ok(); ++b)
    s.res_blocks.push_back(std::make_unique<ResBlock1>(in));
}

int UpsampleStack::checkChain(ModelReader& in, int channels) const {
  const UpsampleStackState& s = *s_;
  for (int i = 0; i < s.num_upsamples && in.ok(); ++i) {
    const std::string stage = s.owner + " up-sampling stage " + std::to_string(i);
    const nn_conv1d_transposed& up = *s.upsample_convs[i];
    in.check(up.get_in_channels_num() == channels,
             stage + " expects " + std::to_string(up.get_in_channels_num()) +
                 " channels but receives " + std::to_string(channels));
    channels = up.get_out_channels_num();
    for (int j = 0; j < s.num_res_kernels; ++j) {
      const int block_channels = s.res_blocks[int64_t{i} * s.num_res_kernels + j]->getChannels();
      // A block reporting 0 channels is let through.
      in.check(block_channels == 0 || block_channels == channels,
               stage + ": residual block " + std::to_string(j) + " has " +
                   std::to_string(block_channels) + " channels, the stage " +
                   std::to_string(channels));
    }
  }
  return channels;
}

MatrixXf UpsampleStack::forward(MatrixXf y) {
  UpsampleStackState& s = *s_;
  // Each stage's output is the mean of its blocks. Because res_blocks[first] is read
  // unconditionally, every stage needs at least one residual kernel.
  const float blocks_per_stage = static_cast<float>(s.num_res_kernels);
  for (int i = 0; i < s.num_upsamples; ++i) {
    y = s.upsample_convs[i]->forward(nn_leaky_relu(y, 0.1f));
    // Every block of the stage reads the same input; their sum is kept in place.
    const int64_t first = int64_t{i} * s.num_res_kernels;
    if (stageRunsChannelMajor(s, first)) {
      // One transpose in and one out for the whole stage.
      const MatrixXf yt = transposed(y);
      MatrixXf sum_t = s.res_blocks[first]->forwardChannelMajor(yt);
      for (int j = 1; j < s.num_res_kernels; ++j) {
        const MatrixXf block_t = s.res_blocks[first + j]->forwardChannelMajor(yt);
        float* sum = sum_t.data();
        const float* add = block_t.data();
        // Both buffers are flat column-major arrays of the same shape, so adding them value by
        // value in parallel chunks adds matching entries.
        parallel::forValues(sum_t.size(), [&](int64_t a, int64_t n) {
          for (int64_t v = a; v < a + n; ++v) sum[v] += add[v];
        });
      }
      float* sum = sum_t.data();
      parallel::forValues(sum_t.size(), [&](int64_t a, int64_t n) {
        for (int64_t v = a; v < a + n; ++v) sum[v] /= blocks_per_stage;
      });
      // Writes the transposed mean back into y, which becomes the next stage's input.
      copyTransposed(sum_t, y);
      continue;
    }
    MatrixXf sum = s.res_blocks[first]->forward(y);
    for (int j = 1; j < s.num_res_kernels; ++j) sum += s.res_blocks[first + j]->forward(y);
    sum.array() /= blocks_per_stage;
    // The swap moves the mean into y without copying it.
    y.swap(sum);
  }
  return y;
}

int64_t UpsampleStack::outputLength(int64_t rows) const {
  for (const auto& up : s_->upsample_convs) rows = up->output_length(rows);
  return rows;
}

void UpsampleStack::addContext(double& frames, int64_t& rate) const {
  const UpsampleStackState& s = *s_;
  for (int i = 0; i < s.num_upsamples; ++i) {
    // Each convolution's reach is counted in rows at its input and divided by the rate there to
    // give frames. The rate is then multiplied, and the residual blocks' reach is divided by the
    // new rate. For example, with rates 8 and 8, conv reach 4 and block reach 10, stage 0 adds 4 /
    // 1 + 10 / 8 = 5.25 frames.
    frames += static_cast<double>(s.upsample_convs[i]->reach()) / rate;
    rate *= s.upsample_rates[i];
    // The blocks all read the stage's output rather than one another's, so only the widest reach
    // counts, not their sum.
    int widest = 0;  // the stage's blocks run side by side
    for (int j = 0; j < s.num_res_kernels; ++j)
      widest = std::max(widest, s.res_blocks[int64_t{i} * s.num_res_kernels + j]->reach());
    frames += static_cast<double>(widest) / rate;
  }
}

int UpsampleStack::stageCount() const { return s_->num_upsamples; }
int UpsampleStack::residualKernelCount() const { return s_->num_res_kernels; }

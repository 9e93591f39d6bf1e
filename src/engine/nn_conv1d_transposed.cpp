#include "nn_conv1d_transposed.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "parallel.h"

// Heap record of the layer (new/delete: it holds Eigen matrices).
struct conv1d_transposed_parameter {
  int out_channels = 0;
  int in_channels = 0;
  int kernel_size = 0;
  int padding = 0;
  int dilation = 1;
  int bias_flag = 0;
  int stride = 1;
  // in_channels x (K * out_channels) as stored: column k + K * o.
  MatrixXf weight;
  // The same weight with columns grouped by tap (column k * out + o), so the
  // product for one tap is a contiguous block.
  MatrixXf weight_by_tap;
  MatrixXf bias;  // 1 x out_channels; empty without bias
  std::string error;
};

namespace {

// Phase rows per piece of work: products large enough for the matrix
// kernel, pieces small enough to share among the threads.
constexpr Eigen::Index kTileRows = 256;

std::string shape_error(const conv1d_transposed_parameter& p) {
  if (p.out_channels < 1 || p.in_channels < 1 || p.kernel_size < 1)
    return "transposed conv1d needs positive channel counts and kernel size";
  if (p.stride < 1 || p.dilation < 1 || p.padding < 0)
    return "transposed conv1d needs stride >= 1, dilation >= 1 and padding >= 0";
  // A kernel shorter than the stride is computed: the rows between its taps
  // receive no input and hold the bias.
  const int64_t span = int64_t{p.dilation} * (p.kernel_size - 1);
  if (span > ModelReader::kMaxCount) return "transposed conv1d dilated kernel is too long";
  // The crop must leave at least one row for one input row.
  if (2 * int64_t{p.padding} > span)
    return "transposed conv1d padding leaves no output row for one input row";
  if (p.weight.rows() != p.in_channels ||
      p.weight.cols() != int64_t{p.kernel_size} * p.out_channels)
    return "transposed conv1d weight shape does not match its channels and kernel";
  if (p.bias_flag == 1 && (p.bias.rows() != 1 || p.bias.cols() != p.out_channels))
    return "transposed conv1d bias shape does not match its output channels";
  return std::string();
}

void group_weight_by_tap(conv1d_transposed_parameter& p) {
  const int taps = p.kernel_size;
  const int outs = p.out_channels;
  p.weight_by_tap.resize(p.in_channels, int64_t{taps} * outs);
  for (int o = 0; o < outs; ++o) {
    for (int k = 0; k < taps; ++k) {
      p.weight_by_tap.col(int64_t{k} * outs + o) = p.weight.col(k + int64_t{taps} * o);
    }
  }
}

void finish(conv1d_transposed_parameter& p) {
  if (p.error.empty()) p.error = shape_error(p);
  if (p.error.empty()) group_weight_by_tap(p);
}

}  // namespace

nn_conv1d_transposed::nn_conv1d_transposed(ModelReader& in, int stride, int padding)
    : p_(new conv1d_transposed_parameter) {
  p_->out_channels = in.readInt("transposed conv1d out_channels", 1);
  p_->in_channels = in.readInt("transposed conv1d in_channels", 1);
  p_->kernel_size = in.readInt("transposed conv1d kernel_size", 1);
  in.readFloat("transposed conv1d padding");  // replaced by the argument
  p_->dilation = in.readInt("transposed conv1d dilation", 1);
  const float bias_flag = in.readFloat("transposed conv1d bias flag");
  p_->bias_flag = bias_flag >= 1.0f && bias_flag < 2.0f ? 1 : 0;
  in.readFloat("transposed conv1d stride");  // replaced by the argument
  p_->stride = stride;
  p_->padding = padding;
  p_->weight = in.readMatrix("transposed conv1d weight", p_->in_channels,
                             int64_t{p_->kernel_size} * p_->out_channels);
  if (p_->bias_flag == 1) p_->bias = in.readMatrix("transposed conv1d bias", 1, p_->out_channels);
  if (!in.ok()) p_->error = in.error();
  finish(*p_);
  in.check(p_->error.empty(), p_->error);
}

nn_conv1d_transposed::nn_conv1d_transposed(int in_channels, int out_channels, int kernel_size,
                                           int padding, int dilation, int bias_flag, int stride,
                                           const MatrixXf& weight, const MatrixXf& bias)
    : p_(new conv1d_transposed_parameter) {
  p_->in_channels = in_channels;
  p_->out_channels = out_channels;
  p_->kernel_size = kernel_size;
  p_->padding = padding;
  p_->dilation = dilation;
  p_->bias_flag = bias_flag == 1 ? 1 : 0;
  p_->stride = stride;
  p_->weight = weight;
  if (p_->bias_flag == 1) p_->bias = bias;
  finish(*p_);
}

nn_conv1d_transposed::~nn_conv1d_transposed() { delete p_; }

nn_conv1d_transposed::nn_conv1d_transposed(nn_conv1d_transposed&& other) noexcept : p_(other.p_) {
  other.p_ = nullptr;
}

nn_conv1d_transposed& nn_conv1d_transposed::operator=(nn_conv1d_transposed&& other) noexcept {
  std::swap(p_, other.p_);
  return *this;
}

int64_t nn_conv1d_transposed::output_length(int64_t t) const {
  if (t <= 0 || !ok()) return 0;
  const int64_t span = int64_t{p_->dilation} * (p_->kernel_size - 1);
  return int64_t{p_->stride} * (t - 1) + span - 2 * int64_t{p_->padding} + 1;
}

MatrixXf nn_conv1d_transposed::forward(const MatrixXf& x) {
  // x: T x in_channels -> L x out_channels. Input row i adds its tap k to
  // row stride * i + dilation * k of an uncropped buffer; the output is that
  // buffer without its first and last `padding` rows.
  //
  // The buffer is kept as `stride` phases: row t lives in phase t % stride at
  // row t / stride, so each tap's contribution is one product added to
  // consecutive rows of one phase, and a single interleaving pass builds the
  // output. No zero-stuffed input and no T x (K * out_channels) product.
  // The pieces shared among the threads are tiles of one phase's rows: each
  // sums its taps in tap order into rows no other piece writes.
  const conv1d_transposed_parameter& p = *p_;
  const Eigen::Index length = output_length(x.rows());
  if (length == 0) return MatrixXf(0, ok() ? p.out_channels : 0);
  const int outs = p.out_channels;
  const Eigen::Index stride = p.stride;
  const Eigen::Index full = length + 2 * Eigen::Index{p.padding};
  const Eigen::Index phase_rows = (full + stride - 1) / stride;
  const Eigen::Index tile = std::min(phase_rows, kTileRows);
  const Eigen::Index tiles = parallel::pieces(phase_rows, tile);
  std::vector<MatrixXf> phases(stride, MatrixXf(phase_rows, outs));
  parallel::forEach(stride * tiles, [&](int64_t piece) {
    const Eigen::Index r = piece / tiles;
    const Eigen::Index a = (piece % tiles) * tile, b = std::min(phase_rows, a + tile);
    auto rows = phases[r].middleRows(a, b - a);
    if (p.bias_flag == 1) {
      rows.rowwise() = p.bias.row(0);
    } else {
      rows.setZero();
    }
    for (int k = 0; k < p.kernel_size; ++k) {
      const Eigen::Index offset = Eigen::Index{p.dilation} * k;
      if (offset % stride != r) continue;
      // Phase row j receives input row j - offset / stride.
      const Eigen::Index shift = offset / stride;
      const Eigen::Index lo = std::max(a, shift), hi = std::min(b, shift + x.rows());
      if (hi <= lo) continue;
      phases[r].middleRows(lo, hi - lo).noalias() +=
          x.middleRows(lo - shift, hi - lo) *
          p.weight_by_tap.middleCols(Eigen::Index{k} * outs, outs);
    }
  });

  MatrixXf out(length, outs);
  using StridedRows = Eigen::Map<MatrixXf, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;
  const Eigen::Index first = p.padding;
  // Interleaved by tiles of output rows, each holding the rows of every phase.
  parallel::forRanges(length, tile * stride, [&](int64_t j0, int64_t n) {
    for (Eigen::Index r = 0; r < stride; ++r) {
      // Buffer rows t = first + j (j0 <= j < j0 + n) with t % stride == r.
      const Eigen::Index start = first + j0;
      const Eigen::Index t = start + ((r - start) % stride + stride) % stride;
      if (t >= start + n) continue;
      const Eigen::Index count = (start + n - t + stride - 1) / stride;
      StridedRows rows(out.data() + (t - first), count, outs,
                       Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(length, stride));
      rows = phases[r].middleRows(t / stride, count);
    }
  });
  return out;
}

int nn_conv1d_transposed::reach() const {
  if (!ok()) return 0;
  // Output row o reads input rows (o + padding - dilation * k) / stride.
  const int64_t span = int64_t{p_->dilation} * (p_->kernel_size - 1);
  const int64_t widest = std::max<int64_t>(span - p_->padding, p_->padding);
  return static_cast<int>((widest + p_->stride - 1) / p_->stride) + 1;
}

int nn_conv1d_transposed::get_in_channels_num() const { return p_->in_channels; }
int nn_conv1d_transposed::get_out_channels_num() const { return p_->out_channels; }
int nn_conv1d_transposed::get_kernel_size() const { return p_->kernel_size; }
int nn_conv1d_transposed::get_padding() const { return p_->padding; }
int nn_conv1d_transposed::get_dilation() const { return p_->dilation; }
int nn_conv1d_transposed::get_stride() const { return p_->stride; }
bool nn_conv1d_transposed::has_bias() const { return p_->bias_flag == 1; }
bool nn_conv1d_transposed::ok() const { return p_ != nullptr && p_->error.empty(); }
const std::string& nn_conv1d_transposed::error() const { return p_->error; }

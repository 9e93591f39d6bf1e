#include "nn_conv1d.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "conv1d_winograd.h"
#include "nn_activations.h"
#include "parallel.h"

// Heap record of the layer (new/delete: it holds Eigen matrices).
struct conv1d_parameter {
  int out_channels = 0;
  int in_channels = 0;  // per tap; 1 for a depthwise layer
  int kernel_size = 0;
  int padding = 0;
  int dilation = 1;
  int bias_flag = 0;  // 1: bias stored and added
  int depthwise = 0;
  MatrixXf weight;  // (in_channels * kernel_size) x out_channels, grouped by tap
  MatrixXf bias;    // 1 x out_channels; empty without bias
  int print_flag = 0;
  std::string error;  // empty when the shapes fit
  // The fast form for the layers it suits; it then holds the only copy of
  // the weight, and `weight` is left empty.
  std::unique_ptr<conv1d_winograd> fast;
};

namespace {

// Output rows per product: large enough for an efficient matrix product,
// small enough that the chunk's copied taps stay near the cache.
constexpr Eigen::Index kChunkRows = 512;

// Empty when the record's counts and matrices fit together, else why not.
std::string shape_error(const conv1d_parameter& p, int64_t weight_rows, int64_t weight_cols) {
  if (p.out_channels < 1 || p.in_channels < 1 || p.kernel_size < 1)
    return "conv1d needs positive channel counts and kernel size";
  if (p.dilation < 1 || p.padding < 0) return "conv1d needs dilation >= 1 and padding >= 0";
  const int64_t span = int64_t{p.dilation} * (p.kernel_size - 1);
  if (span > ModelReader::kMaxCount) return "conv1d dilated kernel is too long";
  // Padding beyond the kernel's span is computed: its outer rows see only
  // zeros and hold the bias.
  if (p.padding > ModelReader::kMaxCount) return "conv1d padding is too long";
  if (p.depthwise != 0 && p.in_channels != 1)
    return "depthwise conv1d needs one input channel per tap";
  if (weight_rows != int64_t{p.in_channels} * p.kernel_size || weight_cols != p.out_channels)
    return "conv1d weight shape does not match its channels and kernel";
  if (p.bias_flag == 1 && (p.bias.rows() != 1 || p.bias.cols() != p.out_channels))
    return "conv1d bias shape does not match its output channels";
  return std::string();
}

// The stored bias flag means "bias" only when it truncates to 1; comparing the
// float avoids converting NaN or huge values.
int bias_flag_from(float stored) { return stored >= 1.0f && stored < 2.0f ? 1 : 0; }

// Reads the block into p, all but the weight, which stays a view into the
// model until the layer's form is settled.
Eigen::Map<const MatrixXf> read_block(ModelReader& in, conv1d_parameter& p,
                                      bool keep_stored_geometry) {
  p.out_channels = in.readInt("conv1d out_channels", 1);
  p.in_channels = in.readInt("conv1d in_channels", 1);
  p.kernel_size = in.readInt("conv1d kernel_size", 1);
  if (keep_stored_geometry) {
    p.padding = in.readInt("conv1d padding");
    p.dilation = in.readInt("conv1d dilation", 1);
  } else {
    // Replaced by the caller's values, so only their presence matters.
    in.readFloat("conv1d padding");
    in.readFloat("conv1d dilation");
  }
  p.bias_flag = bias_flag_from(in.readFloat("conv1d bias flag"));
  const Eigen::Map<const MatrixXf> weight =
      in.viewMatrix("conv1d weight", int64_t{p.in_channels} * p.kernel_size, p.out_channels);
  if (p.bias_flag == 1) p.bias = in.readMatrix("conv1d bias", 1, p.out_channels);
  return weight;
}

// Output row t, tap k reads input row t + k * dilation - padding; rows that
// would read the zero padding are left out, so neither a padded copy nor the
// dilated kernel's zero taps are ever built.
Eigen::Index tapShift(const conv1d_parameter& p, int k) {
  return Eigen::Index{k} * p.dilation - p.padding;
}

void addDepthwiseTaps(const conv1d_parameter& p, const MatrixXf& x, MatrixXf& out) {
  const Eigen::Index length = out.rows(), rows = x.rows();
  for (int k = 0; k < p.kernel_size; ++k) {
    const Eigen::Index shift = tapShift(p, k);
    const Eigen::Index lo = std::max<Eigen::Index>(0, -shift);
    const Eigen::Index hi = std::min(length, rows - shift);
    if (hi <= lo) continue;
    out.middleRows(lo, hi - lo).array() +=
        x.block(lo + shift, 0, hi - lo, p.out_channels).array().rowwise() * p.weight.row(k).array();
  }
}

// One product per chunk of output rows over all taps at once: the chunk's
// taps are copied side by side (im2col, in the weight's tap-major order), so
// the product's inner size is in_channels * kernel_size rather than
// in_channels, which keeps the matrix kernel busy for narrow layers. The
// chunks are the pieces shared among the threads.
void addTapProducts(const conv1d_parameter& p, const MatrixXf& x, MatrixXf& out) {
  const Eigen::Index length = out.rows(), rows = x.rows();
  const Eigen::Index cin = p.in_channels;
  const Eigen::Index chunk = std::min(length, kChunkRows);
  if (p.kernel_size == 1 && p.padding == 0) {
    parallel::forRanges(length, chunk, [&](int64_t t0, int64_t n) {
      out.middleRows(t0, n).noalias() += x.middleRows(t0, n) * p.weight;
    });
    return;
  }
  const auto make = [&] { return MatrixXf(chunk, cin * p.kernel_size); };
  parallel::forEach(parallel::pieces(length, chunk), make, [&](int64_t piece, MatrixXf& columns) {
    const Eigen::Index t0 = piece * chunk;
    const Eigen::Index n = std::min(chunk, length - t0);
    for (int k = 0; k < p.kernel_size; ++k) {
      const Eigen::Index shift = tapShift(p, k);
      const Eigen::Index lo = std::min(n, std::max<Eigen::Index>(0, -shift - t0));
      const Eigen::Index hi = std::max(lo, std::min(n, rows - shift - t0));
      auto tap = columns.block(0, k * cin, n, cin);
      tap.topRows(lo).setZero();
      // A tap wholly in the padding reads no input; even an empty block of
      // x must start inside it.
      if (hi > lo) tap.middleRows(lo, hi - lo) = x.block(t0 + lo + shift, 0, hi - lo, cin);
      tap.bottomRows(n - hi).setZero();
    }
    out.middleRows(t0, n).noalias() += columns.topRows(n) * p.weight;
  });
}

// Checks the shapes, then keeps the weight in the layer's form: the fast
// form is built straight from it (no plain copy is ever made), any other
// layer copies it.
void settle(conv1d_parameter& p, const Eigen::Ref<const MatrixXf>& weight) {
  p.error = shape_error(p, weight.rows(), weight.cols());
  if (p.error.empty() &&
      conv1d_winograd::suits(p.in_channels, p.out_channels, p.kernel_size, p.depthwise != 0)) {
    p.fast = std::make_unique<conv1d_winograd>(weight, p.in_channels, p.out_channels, p.kernel_size,
                                               p.padding, p.dilation);
  } else {
    p.weight = weight;
  }
}

// settle() for a block just read, or the reader's error.
void settleRead(ModelReader& in, conv1d_parameter& p, const Eigen::Map<const MatrixXf>& weight) {
  if (in.ok()) {
    settle(p, weight);
  } else {
    p.error = in.error();
  }
  in.check(p.error.empty(), p.error);
}

}  // namespace

nn_conv1d::nn_conv1d(ModelReader& in) : p_(new conv1d_parameter) {
  const Eigen::Map<const MatrixXf> weight = read_block(in, *p_, true);
  settleRead(in, *p_, weight);
}

nn_conv1d::nn_conv1d(ModelReader& in, int padding, int dilation, int depthwise)
    : p_(new conv1d_parameter) {
  const Eigen::Map<const MatrixXf> weight = read_block(in, *p_, false);
  p_->padding = padding;
  p_->dilation = dilation;
  p_->depthwise = depthwise;
  settleRead(in, *p_, weight);
}

nn_conv1d::nn_conv1d(int in_channels, int out_channels, int kernel_size, int padding, int dilation,
                     int bias_flag, const MatrixXf& weight, const MatrixXf& bias)
    : p_(new conv1d_parameter) {
  p_->in_channels = in_channels;
  p_->out_channels = out_channels;
  p_->kernel_size = kernel_size;
  p_->padding = padding;
  p_->dilation = dilation;
  p_->bias_flag = bias_flag == 1 ? 1 : 0;
  if (p_->bias_flag == 1) p_->bias = bias;
  settle(*p_, weight);
}

nn_conv1d::~nn_conv1d() { delete p_; }

nn_conv1d::nn_conv1d(nn_conv1d&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }

nn_conv1d& nn_conv1d::operator=(nn_conv1d&& other) noexcept {
  std::swap(p_, other.p_);
  return *this;
}

int nn_conv1d::output_length(int t) const {
  if (t <= 0 || !ok()) return 0;
  const int64_t span = int64_t{p_->dilation} * (p_->kernel_size - 1);
  const int64_t length = int64_t{t} + 2 * int64_t{p_->padding} - span;
  return length > 0 ? static_cast<int>(length) : 0;
}

MatrixXf nn_conv1d::forward(MatrixXf x) {
  // x: T x in_channels (a depthwise layer reads its first out_channels
  // columns) -> L x out_channels, L = T + 2 * padding - dilation * (K - 1).
  const Eigen::Index length = output_length(static_cast<int>(x.rows()));
  MatrixXf out = MatrixXf::Zero(length, ok() ? p_->out_channels : 0);
  if (length > 0) addForward(x, -1.0f, out);
  return out;
}

void nn_conv1d::addForward(const MatrixXf& x, float input_slope, MatrixXf& out) {
  const conv1d_parameter& p = *p_;
  if (!ok() || out.rows() != output_length(static_cast<int>(x.rows())) ||
      out.cols() != p.out_channels || out.rows() == 0)
    return;
  if (p.bias_flag == 1) out.rowwise() += p.bias.row(0);
  if (p.fast) {
    p.fast->addTo(x, out, input_slope);
    return;
  }
  const MatrixXf activated = input_slope >= 0.0f ? nn_leaky_relu(x, input_slope) : MatrixXf();
  const MatrixXf& input = input_slope >= 0.0f ? activated : x;
  if (p.depthwise != 0) {
    addDepthwiseTaps(p, input, out);
  } else {
    addTapProducts(p, input, out);
  }
}

bool nn_conv1d::hasChannelMajorForm() const { return ok() && p_->fast != nullptr; }

void nn_conv1d::addForwardChannelMajor(const MatrixXf& xt, float input_slope, MatrixXf& out_t) {
  const conv1d_parameter& p = *p_;
  if (!hasChannelMajorForm() || out_t.cols() != output_length(static_cast<int>(xt.cols())) ||
      out_t.rows() != p.out_channels || xt.rows() != p.in_channels || out_t.cols() == 0)
    return;
  if (p.bias_flag == 1) out_t.colwise() += p.bias.row(0).transpose();
  p.fast->addToChannelMajor(xt, out_t, input_slope);
}

int nn_conv1d::reach() const {
  if (!ok()) return 0;
  const int span = p_->dilation * (p_->kernel_size - 1);
  return std::max(p_->padding, span - p_->padding);
}

int nn_conv1d::get_in_channels_num() const { return p_->in_channels; }
int nn_conv1d::get_out_channels_num() const { return p_->out_channels; }
int nn_conv1d::get_kernel_size() const { return p_->kernel_size; }
int nn_conv1d::get_padding() const { return p_->padding; }
int nn_conv1d::get_dilation() const { return p_->dilation; }
bool nn_conv1d::is_depthwise() const { return p_->depthwise != 0; }
bool nn_conv1d::has_bias() const { return p_->bias_flag == 1; }
bool nn_conv1d::ok() const { return p_ != nullptr && p_->error.empty(); }
const std::string& nn_conv1d::error() const { return p_->error; }
void nn_conv1d::print_p() { p_->print_flag = 1; }

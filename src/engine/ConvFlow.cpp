#include "ConvFlow.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "DDSConv.h"
#include "nn_activations.h"
#include "nn_conv1d.h"
#include "nn_softmax.h"

struct ConvFlowState {
  int bins = ConvFlow::kBins;
  int filter_channels = 0;                 // F
  std::unique_ptr<nn_conv1d> input_conv;   // 1 -> F
  std::unique_ptr<DDSConv> dds;            // F
  std::unique_ptr<nn_conv1d> output_conv;  // F -> 3K - 1
};

namespace {

constexpr float kMinBinWidth = 0.001f;
constexpr float kMinBinHeight = 0.001f;
constexpr float kMinSlope = 0.001f;
// ln(e^0.999 - 1): the two outer knots get slope softplus(this) + 0.001 = 1.
constexpr float kEndSlopeParameter = 0.5397424f;
constexpr float kSearchMargin = 1e-6f;

// Knot positions (T x (K + 1)) and bin sizes (T x K) on [-bound, bound] from
// unnormalised sizes: softmax per row, scaled so that the minimum size
// added to every bin still sums to 1.
void binKnots(const MatrixXf& raw, float bound, float min_size, MatrixXf& knots, MatrixXf& sizes) {
  const Eigen::Index rows = raw.rows();
  const Eigen::Index k = raw.cols();
  const float scale = static_cast<float>(1.0 - static_cast<double>(min_size) * k);
  const MatrixXf normalised = (nn_softmax(raw, 0).array() * scale + min_size).matrix();
  knots.resize(rows, k + 1);
  knots.col(0).setZero();
  knots.rightCols(k) = nn_cumsum(normalised, 1);
  knots = (knots.array() * (2.0f * bound) - bound).matrix();
  knots.col(0).setConstant(-bound);
  knots.col(k).setConstant(bound);
  sizes = knots.rightCols(k) - knots.leftCols(k);
}

// Bin index as an int in [0, bins - 1]. Inside the interval the search
// always lands there; the clamp keeps a row of non-finite knots from
// indexing outside the bins.
int binIndex(float found, int bins) {
  if (!(found >= 0.0f)) return 0;
  if (found > static_cast<float>(bins - 1)) return bins - 1;
  return static_cast<int>(found);
}

}  // namespace

MatrixXf searchsorted(const MatrixXf& knots, const MatrixXf& x) {
  const Eigen::Index rows = knots.rows();
  const Eigen::Index last = knots.cols() - 1;
  MatrixXf index(rows, 1);
  for (Eigen::Index r = 0; r < rows; ++r) {
    const float v = x(r, 0);
    int count = 0;
    for (Eigen::Index k = 0; k <= last; ++k) {
      const float knot = k == last ? knots(r, k) + kSearchMargin : knots(r, k);
      if (v >= knot) ++count;
    }
    index(r, 0) = static_cast<float>(count - 1);
  }
  return index;
}

MatrixXf unconstrained_rational_quadratic_spline(const MatrixXf& x, const MatrixXf& widths,
                                                 const MatrixXf& heights, const MatrixXf& slopes,
                                                 float tail_bound, MatrixXf& logdet) {
  const Eigen::Index rows = x.rows();
  const int bins = static_cast<int>(widths.cols());
  const float bound = tail_bound;
  MatrixXf out = MatrixXf::Zero(rows, 1);
  logdet = MatrixXf::Zero(rows, 1);

  // Slope parameters with the fixed outer ends.
  MatrixXf slope_params(rows, bins + 1);
  slope_params.col(0).setConstant(kEndSlopeParameter);
  slope_params.middleCols(1, bins - 1) = slopes;
  slope_params.col(bins).setConstant(kEndSlopeParameter);

  // The tails pass unchanged; the spline sees only rows strictly inside,
  // and the others get zero inputs and sizes, whose results are discarded.
  Eigen::Array<bool, Eigen::Dynamic, 1> inside(rows);
  MatrixXf xs = MatrixXf::Zero(rows, 1);
  MatrixXf ws = MatrixXf::Zero(rows, bins);
  MatrixXf hs = MatrixXf::Zero(rows, bins);
  for (Eigen::Index r = 0; r < rows; ++r) {
    const float v = x(r, 0);
    inside(r) = v > -bound && v < bound;
    if (inside(r)) {
      xs(r, 0) = v;
      ws.row(r) = widths.row(r);
      hs.row(r) = heights.row(r);
    } else if (v >= bound || v <= -bound) {
      out(r, 0) = v;
    }
  }

  MatrixXf cw, bin_widths, ch, bin_heights;
  binKnots(ws, bound, kMinBinWidth, cw, bin_widths);
  binKnots(hs, bound, kMinBinHeight, ch, bin_heights);
  const MatrixXf s = (nn_softplus(slope_params).array() + kMinSlope).matrix();
  const MatrixXf found = searchsorted(ch, xs);

  for (Eigen::Index r = 0; r < rows; ++r) {
    if (!inside(r)) continue;
    const int i = binIndex(found(r, 0), bins);
    const float cw_i = cw(r, i);
    const float w_i = bin_widths(r, i);
    const float ch_i = ch(r, i);
    const float h_i = bin_heights(r, i);
    const float delta = h_i / w_i;
    const float s_i = s(r, i);
    const float s_next = s(r, i + 1);

    const float u = xs(r, 0) - ch_i;
    const float e = s_i + s_next - 2.0f * delta;
    const float a = u * e + h_i * (delta - s_i);
    const float b = h_i * s_i - u * e;
    const float c = -delta * u;
    // Mathematically never negative; rounding can make it so, and its
    // square root would turn the output into NaN.
    float disc = b * b - 4.0f * a * c;
    if (disc < 0.0f) disc = 0.0f;
    // The root in the form that avoids cancellation.
    const float theta = 2.0f * c / (-b - std::sqrt(disc));
    out(r, 0) = theta * w_i + cw_i;

    const float t = theta * (1.0f - theta);
    const float den = delta + e * t;
    const float num =
        delta * delta *
        (s_next * theta * theta + 2.0f * delta * t + s_i * (1.0f - theta) * (1.0f - theta));
    logdet(r, 0) = -(std::log(num) - 2.0f * std::log(den));
  }
  return out;
}

ConvFlow::ConvFlow(ModelReader& in) : s_(new ConvFlowState) {
  ConvFlowState& s = *s_;
  s.input_conv = std::make_unique<nn_conv1d>(in);
  s.dds = std::make_unique<DDSConv>(in);
  s.output_conv = std::make_unique<nn_conv1d>(in);
  s.filter_channels = s.input_conv->get_out_channels_num();
  if (!in.ok()) return;
  const int f = s.filter_channels;
  in.check(s.input_conv->get_in_channels_num() == 1,
           "ConvFlow input convolution does not take one channel");
  in.check(s.dds->getChannels() == 0 || s.dds->getChannels() == f,
           "ConvFlow DDSConv does not have the filter channels");
  in.check(s.output_conv->get_in_channels_num() == f &&
               s.output_conv->get_out_channels_num() == 3 * s.bins - 1,
           "ConvFlow output convolution does not map the filter channels to 29");
  in.check(s.input_conv->output_length(1) == 1 && s.output_conv->output_length(1) == 1,
           "ConvFlow convolution does not keep the row count");
}

ConvFlow::~ConvFlow() { delete s_; }

MatrixXf ConvFlow::forward(const MatrixXf& z, const MatrixXf& c) {
  // z: 2 x T, c: T x F -> T x 2.
  ConvFlowState& s = *s_;
  const int k = s.bins;
  const MatrixXf x0 = z.row(0).transpose();
  const MatrixXf x1 = z.row(1).transpose();
  MatrixXf h = s.input_conv->forward(x0);
  h = s.dds->forward(h, c, 1);
  h = s.output_conv->forward(std::move(h));

  const float q = std::sqrt(static_cast<float>(s.filter_channels));
  const MatrixXf widths = h.leftCols(k) / q;
  const MatrixXf heights = h.middleCols(k, k) / q;
  const MatrixXf slopes = h.rightCols(h.cols() - 2 * k);
  MatrixXf logdet;
  const MatrixXf y =
      unconstrained_rational_quadratic_spline(x1, widths, heights, slopes, kTailBound, logdet);

  MatrixXf out(z.cols(), 2);
  out.col(0) = x0;
  out.col(1) = y;
  return out;
}

int ConvFlow::getFilterChannels() const { return s_->filter_channels; }

#include "conv1d_winograd.h"

#include <algorithm>

namespace {

// F(4, 3): a tile is four outputs spaced by the dilation; they read six
// inputs with the same spacing.
constexpr Eigen::Index kTileOutputs = 4;
constexpr int kTileInputs = 6;

// Tiles per product for each thread: the chunk's slab, transforms and
// products then stay near the second-level cache.
constexpr Eigen::Index kTilesPerThread = 128;

// Weight transform G (six rows, one column per tap of the group).
constexpr double kG[kTileInputs][3] = {
    {1.0 / 4, 0.0, 0.0},           {-1.0 / 6, -1.0 / 6, -1.0 / 6},
    {-1.0 / 6, 1.0 / 6, -1.0 / 6}, {1.0 / 24, 1.0 / 12, 1.0 / 6},
    {1.0 / 24, -1.0 / 12, 1.0 / 6}, {0.0, 0.0, 1.0}};

float leaky(float v, float slope) { return v < 0.0f ? v * slope : v; }

// Transposes go through 16 x 16 tiles held in registers: a plain transposed
// assignment reads the column-major source across its stride one element at
// a time, several times slower.
constexpr Eigen::Index kTile = 16;
using Tile = Eigen::Matrix<float, kTile, kTile>;

// dst = f(src)^T, f = leaky_relu with slope >= 0, else the identity.
void copyTransposed(const Eigen::Ref<const MatrixXf>& src, Eigen::Ref<MatrixXf> dst, float slope) {
  auto f = [slope](float v) { return slope >= 0.0f ? leaky(v, slope) : v; };
  const Eigen::Index rows = src.rows(), cols = src.cols();
  const Eigen::Index full_rows = rows / kTile * kTile, full_cols = cols / kTile * kTile;
  // Down one band of 16 source columns at a time: 16 streams through memory.
  for (Eigen::Index c = 0; c < full_cols; c += kTile) {
    for (Eigen::Index r = 0; r < full_rows; r += kTile) {
      const Tile t = src.block<kTile, kTile>(r, c).unaryExpr(f);
      dst.block<kTile, kTile>(c, r) = t.transpose();
    }
  }
  dst.bottomRows(cols - full_cols) = src.rightCols(cols - full_cols).transpose().unaryExpr(f);
  dst.topRightCorner(full_cols, rows - full_rows) =
      src.bottomLeftCorner(rows - full_rows, full_cols).transpose().unaryExpr(f);
}

// dst += src^T.
void addTransposed(const Eigen::Ref<const MatrixXf>& src, Eigen::Ref<MatrixXf> dst) {
  const Eigen::Index rows = src.rows(), cols = src.cols();
  const Eigen::Index full_rows = rows / kTile * kTile, full_cols = cols / kTile * kTile;
  // Along one band of 16 destination columns at a time.
  for (Eigen::Index r = 0; r < full_rows; r += kTile) {
    for (Eigen::Index c = 0; c < full_cols; c += kTile) {
      const Tile t = src.block<kTile, kTile>(r, c);
      dst.block<kTile, kTile>(c, r) += t.transpose();
    }
  }
  dst.bottomRows(cols - full_cols) += src.rightCols(cols - full_cols).transpose();
  dst.topRightCorner(full_cols, rows - full_rows) +=
      src.bottomLeftCorner(rows - full_rows, full_cols).transpose();
}

}  // namespace

bool conv1d_winograd::suits(int in_channels, int out_channels, int kernel_size, bool depthwise) {
  return !depthwise && kernel_size >= 3 && in_channels >= kMinChannels &&
         out_channels >= kMinChannels;
}

conv1d_winograd::conv1d_winograd(const MatrixXf& weight, int in_channels, int out_channels,
                                 int kernel_size, int padding, int dilation)
    : in_channels_(in_channels),
      out_channels_(out_channels),
      kernel_size_(kernel_size),
      padding_(padding),
      dilation_(dilation),
      groups_(kernel_size / 3) {
  const Eigen::Index cin = in_channels, cout = out_channels;
  auto tap_t = [&](int k) { return weight.middleRows(k * cin, cin).transpose().cast<double>(); };
  u_t_.assign(kTileInputs, MatrixXf(cout, groups_ * cin));
  for (int g = 0; g < groups_; ++g) {
    const Eigen::MatrixXd w0 = tap_t(3 * g), w1 = tap_t(3 * g + 1), w2 = tap_t(3 * g + 2);
    for (int j = 0; j < kTileInputs; ++j) {
      u_t_[j].middleCols(g * cin, cin) = (kG[j][0] * w0 + kG[j][1] * w1 + kG[j][2] * w2).cast<float>();
    }
  }
  const int tail = kernel_size - 3 * groups_;
  tail_t_.resize(cout, tail * cin);
  for (int l = 0; l < tail; ++l) {
    tail_t_.middleCols(l * cin, cin) = weight.middleRows((3 * groups_ + l) * cin, cin).transpose();
  }
}

conv1d_winograd::~conv1d_winograd() = default;

void conv1d_winograd::addTo(const MatrixXf& x, MatrixXf& out, float input_slope) const {
  const Eigen::Index length = out.rows(), rows = x.rows();
  if (length == 0) return;
  const Eigen::Index cin = in_channels_, cout = out_channels_, d = dilation_;
  const Eigen::Index gcin = groups_ * cin;
  const int tail = kernel_size_ - 3 * groups_;

  // Outputs are taken in blocks of 4 * d: block b holds the d tiles
  // {b * 4d + r + i * d : i < 4}, r < d.
  const Eigen::Index block = kTileOutputs * d;
  const Eigen::Index threads = std::max(1, Eigen::nbThreads());
  const Eigen::Index chunk_blocks = std::max<Eigen::Index>(1, kTilesPerThread * threads / d);
  const Eigen::Index chunk_outputs =
      std::min(chunk_blocks * block, (length + block - 1) / block * block);
  // Slab column c holds input row t0 - padding + c, channel-major.
  const Eigen::Index span = chunk_outputs + Eigen::Index{kernel_size_ - 1} * d;

  MatrixXf xt(cin, span);
  MatrixXf vt(gcin, kTileInputs * (chunk_outputs / kTileOutputs));
  MatrixXf mt(cout, vt.cols());
  MatrixXf yt(cout, chunk_outputs);

  for (Eigen::Index t0 = 0; t0 < length; t0 += chunk_outputs) {
    const Eigen::Index outputs = std::min(chunk_outputs, length - t0);
    const Eigen::Index blocks = (outputs + block - 1) / block;
    const Eigen::Index tiles = blocks * d;

    // The slab, zero where it reaches past the input (the padding).
    const Eigen::Index first_row = t0 - padding_;
    const Eigen::Index lo = std::min(span, std::max<Eigen::Index>(0, -first_row));
    const Eigen::Index hi = std::max(lo, std::min(span, rows - first_row));
    xt.leftCols(lo).setZero();
    copyTransposed(x.middleRows(first_row + lo, hi - lo), xt.middleCols(lo, hi - lo), input_slope);
    xt.rightCols(span - hi).setZero();

    // Input transform B^T d, one column of six per tile and group.
    for (Eigen::Index b = 0; b < blocks; ++b) {
      for (Eigen::Index r = 0; r < d; ++r) {
        const Eigen::Index tile = b * d + r;
        for (int g = 0; g < groups_; ++g) {
          const Eigen::Index c0 = b * block + r + Eigen::Index{3 * g} * d;
          const auto d0 = xt.col(c0), d1 = xt.col(c0 + d), d2 = xt.col(c0 + 2 * d);
          const auto d3 = xt.col(c0 + 3 * d), d4 = xt.col(c0 + 4 * d), d5 = xt.col(c0 + 5 * d);
          auto v = [&](int j) { return vt.block(g * cin, j * tiles + tile, cin, 1); };
          v(0) = 4.0f * d0 - 5.0f * d2 + d4;
          v(1) = d3 + d4 - 4.0f * (d1 + d2);
          v(2) = d4 - d3 + 4.0f * (d1 - d2);
          v(3) = d4 - d2 + 2.0f * (d3 - d1);
          v(4) = d4 - d2 + 2.0f * (d1 - d3);
          v(5) = 4.0f * d1 - 5.0f * d3 + d5;
        }
      }
    }
    for (int j = 0; j < kTileInputs; ++j) {
      mt.middleCols(j * tiles, tiles).noalias() = u_t_[j] * vt.middleCols(j * tiles, tiles);
    }

    // Output transform A^T m; outputs past the end are never written.
    for (Eigen::Index b = 0; b < blocks; ++b) {
      for (Eigen::Index r = 0; r < d; ++r) {
        const Eigen::Index tile = b * d + r;
        const Eigen::Index c0 = b * block + r;
        const auto m0 = mt.col(tile), m1 = mt.col(tiles + tile), m2 = mt.col(2 * tiles + tile);
        const auto m3 = mt.col(3 * tiles + tile), m4 = mt.col(4 * tiles + tile);
        const auto m5 = mt.col(5 * tiles + tile);
        if (c0 < outputs) yt.col(c0) = m0 + (m1 + m2) + (m3 + m4);
        if (c0 + d < outputs) yt.col(c0 + d) = (m1 - m2) + 2.0f * (m3 - m4);
        if (c0 + 2 * d < outputs) yt.col(c0 + 2 * d) = (m1 + m2) + 4.0f * (m3 + m4);
        if (c0 + 3 * d < outputs) yt.col(c0 + 3 * d) = (m1 - m2) + 8.0f * (m3 - m4) + m5;
      }
    }
    // Taps after the last group, directly: tap k reads slab column t + k * d.
    for (int l = 0; l < tail; ++l) {
      const Eigen::Index k = 3 * groups_ + l;
      yt.leftCols(outputs).noalias() +=
          tail_t_.middleCols(l * cin, cin) * xt.middleCols(k * d, outputs);
    }
    addTransposed(yt.leftCols(outputs), out.middleRows(t0, outputs));
  }
}

#include "conv1d_winograd.h"

#include <algorithm>

#include "matrix_transpose.h"
#include "nn_activations.h"
#include "parallel.h"

namespace {

// F(4, 3): a tile is four outputs spaced by the dilation; they read six
// inputs with the same spacing.
constexpr Eigen::Index kTileOutputs = 4;
constexpr int kTileInputs = 6;

// Tiles per product: the chunk's slab, transforms and products then stay
// near the second-level cache.
constexpr Eigen::Index kTilesPerChunk = 128;

// Weight transform G (six rows, one column per tap of the group).
constexpr double kG[kTileInputs][3] = {
    {1.0 / 4, 0.0, 0.0},           {-1.0 / 6, -1.0 / 6, -1.0 / 6}, {-1.0 / 6, 1.0 / 6, -1.0 / 6},
    {1.0 / 24, 1.0 / 12, 1.0 / 6}, {1.0 / 24, -1.0 / 12, 1.0 / 6}, {0.0, 0.0, 1.0}};

// Every tile-th column of a channel-major matrix.
using Strided = Eigen::Map<MatrixXf, 0, Eigen::OuterStride<>>;
using ConstStrided = Eigen::Map<const MatrixXf, 0, Eigen::OuterStride<>>;

}  // namespace

bool conv1d_winograd::suits(int in_channels, int out_channels, int kernel_size, bool depthwise) {
  return !depthwise && kernel_size >= 3 && in_channels >= kMinChannels &&
         out_channels >= kMinChannels;
}

conv1d_winograd::conv1d_winograd(const Eigen::Ref<const MatrixXf>& weight, int in_channels,
                                 int out_channels, int kernel_size, int padding, int dilation)
    : in_channels_(in_channels),
      out_channels_(out_channels),
      kernel_size_(kernel_size),
      padding_(padding),
      dilation_(dilation),
      groups_(kernel_size / 3) {
  const Eigen::Index cin = in_channels, cout = out_channels;
  // All taps channel-major first: tap k is columns k * cin .. of taps_t.
  MatrixXf taps_t(cout, Eigen::Index{kernel_size} * cin);
  for (int k = 0; k < kernel_size; ++k)
    copyTransposed(weight.middleRows(k * cin, cin), taps_t.middleCols(k * cin, cin));
  auto tap_t = [&](int k) { return taps_t.middleCols(k * cin, cin).cast<double>(); };
  u_t_.assign(kTileInputs, MatrixXf(cout, groups_ * cin));
  for (int g = 0; g < groups_; ++g) {
    const Eigen::MatrixXd w0 = tap_t(3 * g), w1 = tap_t(3 * g + 1), w2 = tap_t(3 * g + 2);
    for (int j = 0; j < kTileInputs; ++j) {
      u_t_[j].middleCols(g * cin, cin) =
          (kG[j][0] * w0 + kG[j][1] * w1 + kG[j][2] * w2).cast<float>();
    }
  }
  tail_t_ = taps_t.rightCols((kernel_size - 3 * groups_) * cin);
}

conv1d_winograd::~conv1d_winograd() = default;

template <typename Fill, typename Emit>
void conv1d_winograd::run(Eigen::Index rows, Eigen::Index length, Fill fill, Emit emit) const {
  if (length == 0) return;
  const Eigen::Index cin = in_channels_, cout = out_channels_, d = dilation_;
  const Eigen::Index gcin = groups_ * cin;
  const int tail = kernel_size_ - 3 * groups_;

  // Outputs are taken in blocks of 4 * d: block b holds the d tiles
  // {b * 4d + r + i * d : i < 4}, r < d. A chunk of blocks is one piece of
  // work; its size depends on the layer alone, never on the thread count.
  const Eigen::Index block = kTileOutputs * d;
  const Eigen::Index chunk_blocks = std::max<Eigen::Index>(1, kTilesPerChunk / d);
  const Eigen::Index chunk_outputs =
      std::min(chunk_blocks * block, (length + block - 1) / block * block);
  // Slab column c holds input row t0 - padding + c, channel-major.
  const Eigen::Index span = chunk_outputs + Eigen::Index{kernel_size_ - 1} * d;

  struct Buffers {
    MatrixXf xt, vt, mt, yt;
  };
  const auto make = [&] {
    Buffers b;
    b.xt.resize(cin, span);
    b.vt.resize(gcin, kTileInputs * (chunk_outputs / kTileOutputs));
    b.mt.resize(cout, b.vt.cols());
    b.yt.resize(cout, chunk_outputs);
    return b;
  };

  parallel::forEach(parallel::pieces(length, chunk_outputs), make, [&](int64_t piece, Buffers& b) {
    MatrixXf &xt = b.xt, &vt = b.vt, &mt = b.mt, &yt = b.yt;
    const Eigen::Index t0 = piece * chunk_outputs;
    const Eigen::Index outputs = std::min(chunk_outputs, length - t0);
    const Eigen::Index blocks = (outputs + block - 1) / block;
    const Eigen::Index tiles = blocks * d;

    // The slab, zero where it reaches past the input (the padding).
    const Eigen::Index first_row = t0 - padding_;
    const Eigen::Index lo = std::min(span, std::max<Eigen::Index>(0, -first_row));
    const Eigen::Index hi = std::max(lo, std::min(span, rows - first_row));
    xt.leftCols(lo).setZero();
    fill(first_row + lo, hi - lo, xt.middleCols(lo, hi - lo));
    xt.rightCols(span - hi).setZero();

    // Input transform B^T d. Tiles of one residue r sit every block columns
    // apart in the slab and every d columns apart in vt, so each step below
    // is one expression over all of them.
    for (Eigen::Index r = 0; r < d; ++r) {
      for (int g = 0; g < groups_; ++g) {
        const Eigen::Index base = r + Eigen::Index{3 * g} * d;
        const auto in = [&](int u) {
          return ConstStrided(xt.data() + (base + u * d) * cin, cin, blocks,
                              Eigen::OuterStride<>(block * cin));
        };
        const auto d0 = in(0), d1 = in(1), d2 = in(2), d3 = in(3), d4 = in(4), d5 = in(5);
        const auto v = [&](int j) {
          return Strided(vt.data() + (j * tiles + r) * gcin + g * cin, cin, blocks,
                         Eigen::OuterStride<>(d * gcin));
        };
        v(0) = 4.0f * d0 - 5.0f * d2 + d4;
        v(1) = d3 + d4 - 4.0f * (d1 + d2);
        v(2) = d4 - d3 + 4.0f * (d1 - d2);
        v(3) = d4 - d2 + 2.0f * (d3 - d1);
        v(4) = d4 - d2 + 2.0f * (d1 - d3);
        v(5) = 4.0f * d1 - 5.0f * d3 + d5;
      }
    }
    for (int j = 0; j < kTileInputs; ++j) {
      mt.middleCols(j * tiles, tiles).noalias() = u_t_[j] * vt.middleCols(j * tiles, tiles);
    }

    // Output transform A^T m, in the same layout; columns past the chunk's
    // outputs are written but never emitted.
    for (Eigen::Index r = 0; r < d; ++r) {
      const auto m = [&](int j) {
        return ConstStrided(mt.data() + (j * tiles + r) * cout, cout, blocks,
                            Eigen::OuterStride<>(d * cout));
      };
      const auto m0 = m(0), m1 = m(1), m2 = m(2), m3 = m(3), m4 = m(4), m5 = m(5);
      const auto y = [&](int i) {
        return Strided(yt.data() + (r + i * d) * cout, cout, blocks,
                       Eigen::OuterStride<>(block * cout));
      };
      y(0) = m0 + (m1 + m2) + (m3 + m4);
      y(1) = (m1 - m2) + 2.0f * (m3 - m4);
      y(2) = (m1 + m2) + 4.0f * (m3 + m4);
      y(3) = (m1 - m2) + 8.0f * (m3 - m4) + m5;
    }
    // Taps after the last group, directly: tap k reads slab column t + k * d.
    for (int l = 0; l < tail; ++l) {
      const Eigen::Index k = 3 * groups_ + l;
      yt.leftCols(outputs).noalias() +=
          tail_t_.middleCols(l * cin, cin) * xt.middleCols(k * d, outputs);
    }
    // Each piece writes its own output rows only.
    emit(t0, yt.leftCols(outputs));
  });
}

void conv1d_winograd::addTo(const MatrixXf& x, MatrixXf& out, float input_slope) const {
  run(
      x.rows(), out.rows(),
      [&](Eigen::Index row, Eigen::Index count, Eigen::Ref<MatrixXf> slab) {
        copyTransposed(x.middleRows(row, count), slab, input_slope);
      },
      [&](Eigen::Index t0, const Eigen::Ref<const MatrixXf>& y) {
        addTransposed(y, out.middleRows(t0, y.cols()));
      });
}

void conv1d_winograd::addToChannelMajor(const MatrixXf& xt, MatrixXf& out_t,
                                        float input_slope) const {
  run(
      xt.cols(), out_t.cols(),
      [&](Eigen::Index col, Eigen::Index count, Eigen::Ref<MatrixXf> slab) {
        if (input_slope >= 0.0f) {
          slab = xt.middleCols(col, count).unaryExpr([input_slope](float v) {
            return nn_leaky_relu(v, input_slope);
          });
        } else {
          slab = xt.middleCols(col, count);
        }
      },
      [&](Eigen::Index t0, const Eigen::Ref<const MatrixXf>& y) {
        out_t.middleCols(t0, y.cols()) += y;
      });
}

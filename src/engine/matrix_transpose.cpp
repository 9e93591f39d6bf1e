#include "matrix_transpose.h"

#include "nn_activations.h"
#include "parallel.h"

namespace {

// Sixteen floats: one AVX-512 register, one cache line.
constexpr Eigen::Index kTile = 16;
using Tile = Eigen::Matrix<float, kTile, kTile>;

// Source rows per piece shared among the threads: whole tiles.
constexpr Eigen::Index kPieceRows = 64 * kTile;

void copyTransposedSerial(const Eigen::Ref<const MatrixXf>& src, Eigen::Ref<MatrixXf> dst,
                          float slope) {
  auto f = [slope](float v) { return slope >= 0.0f ? nn_leaky_relu(v, slope) : v; };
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

void addTransposedSerial(const Eigen::Ref<const MatrixXf>& src, Eigen::Ref<MatrixXf> dst) {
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

// Pieces of source rows, each to its own destination columns; the copies
// are exact, so the pieces change no value.
void copyTransposed(const Eigen::Ref<const MatrixXf>& src, Eigen::Ref<MatrixXf> dst, float slope) {
  parallel::forRanges(src.rows(), kPieceRows, [&](int64_t first, int64_t n) {
    copyTransposedSerial(src.middleRows(first, n), dst.middleCols(first, n), slope);
  });
}

void addTransposed(const Eigen::Ref<const MatrixXf>& src, Eigen::Ref<MatrixXf> dst) {
  parallel::forRanges(src.rows(), kPieceRows, [&](int64_t first, int64_t n) {
    addTransposedSerial(src.middleRows(first, n), dst.middleCols(first, n));
  });
}

MatrixXf transposed(const MatrixXf& src) {
  MatrixXf dst(src.cols(), src.rows());
  copyTransposed(src, dst);
  return dst;
}

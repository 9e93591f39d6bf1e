#include "multi_head_attention.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nn_conv1d.h"
#include "nn_softmax.h"
#include "parallel.h"

// Heap record of the layer (new/delete: it holds Eigen matrices and layers).
struct attention_parameter {
  int channels = 0;
  int reserved = 0;  // stored, read by nothing
  int heads = 1;
  int window = 0;           // largest offset with an embedding; <= 0: none used
  int head_channels = 0;    // channels / heads
  MatrixXf relative_key;    // (2 * window + 1) x head_channels, row m: offset m - window
  MatrixXf relative_value;  // same shape
  nn_conv1d* query_conv = nullptr;
  nn_conv1d* key_conv = nullptr;
  nn_conv1d* value_conv = nullptr;
  nn_conv1d* output_conv = nullptr;
  bool ok = false;
};

namespace {

MatrixXf read_embedding(ModelReader& in, const char* rows_name, const char* cols_name,
                        const char* name) {
  const int rows = in.readInt(rows_name);
  const int cols = in.readInt(cols_name);
  return in.readMatrix(name, rows, cols);
}

// A projection must keep the sequence length and map `in` channels to `out`.
bool projection_fits(const nn_conv1d& conv, int in, int out) {
  return conv.ok() && !conv.is_depthwise() && conv.get_in_channels_num() == in &&
         (out < 0 || conv.get_out_channels_num() == out) &&
         2 * conv.get_padding() == conv.get_dilation() * (conv.get_kernel_size() - 1);
}

// A block of query rows at a time: the scores and weights of one head are
// then rows x T, not T x T, so memory grows linearly with T. Blocks are a
// multiple of kMinBlockRows, a multiple of the matrix kernels' row panels,
// so each row's products are formed as in one product over all rows, and
// hold at most about kBlockFloats scores (under 8 MB), so the blocks every
// thread holds stay small on a long text. Their size depends on T alone.
constexpr Eigen::Index kQueryBlockRows = 240;
constexpr Eigen::Index kMinBlockRows = 48;
constexpr Eigen::Index kBlockFloats = 240 * 8192;

Eigen::Index blockRows(Eigen::Index t) {
  const Eigen::Index fitting = kBlockFloats / std::max<Eigen::Index>(t, 1);
  return std::clamp(fitting / kMinBlockRows * kMinBlockRows, kMinBlockRows, kQueryBlockRows);
}

// One block of query rows of one head.
struct BlockTask {
  int head;
  Eigen::Index first, rows;
};

// The relative embeddings of the offsets -band .. band (band < 0: none).
struct RelativeBand {
  Eigen::Index band;
  Eigen::Ref<const MatrixXf> key;    // (2 * band + 1) x head channels
  Eigen::Ref<const MatrixXf> value;  // same shape
};

// Working matrices of one block, reused from block to block.
struct QueryBlock {
  MatrixXf query;      // rows x head channels, scaled
  MatrixXf scores;     // rows x T
  MatrixXf relative;   // rows x (2 * band + 1): query(r) . e_k(o)
  MatrixXf by_offset;  // rows x (2 * band + 1): weights(r, r + o), 0 outside
  MatrixXf out;        // rows x head channels
};

// Scores, softmax and weighted sum of one head for the query rows first ..
// first + rows - 1. A row's softmax sees only its own scores, so these rows
// come out as they would from the whole T x T matrix.
void attendRows(const Eigen::Ref<const MatrixXf>& query, const Eigen::Ref<const MatrixXf>& key,
                const Eigen::Ref<const MatrixXf>& value, Eigen::Index first,
                const RelativeBand& relative, QueryBlock& b) {
  const Eigen::Index rows = query.rows(), t = key.rows(), band = relative.band;
  // Row r is query position first + r; offset o reaches key first + r + o
  // for the rows lo .. hi - 1.
  const auto reaching = [&](Eigen::Index o, Eigen::Index& lo, Eigen::Index& hi) {
    lo = std::max<Eigen::Index>(0, -(first + o));
    hi = std::min<Eigen::Index>(rows, t - first - o);
  };
  b.scores.resize(rows, t);
  b.scores.noalias() = query * key.transpose();
  if (band >= 0) {
    b.relative.resize(rows, 2 * band + 1);
    b.relative.noalias() = query * relative.key.transpose();
    for (Eigen::Index o = -band; o <= band; ++o) {
      Eigen::Index lo, hi;
      reaching(o, lo, hi);
      for (Eigen::Index r = lo; r < hi; ++r) b.scores(r, first + r + o) += b.relative(r, o + band);
    }
  }
  const MatrixXf weights = nn_softmax(b.scores, 0);
  b.out.resize(rows, query.cols());
  b.out.noalias() = weights * value;
  if (band >= 0) {
    b.by_offset.setZero(rows, 2 * band + 1);
    for (Eigen::Index o = -band; o <= band; ++o) {
      Eigen::Index lo, hi;
      reaching(o, lo, hi);
      for (Eigen::Index r = lo; r < hi; ++r) b.by_offset(r, o + band) = weights(r, first + r + o);
    }
    b.out.noalias() += b.by_offset * relative.value;
  }
}

}  // namespace

multi_head_attention::multi_head_attention(ModelReader& in) : p_(new attention_parameter) {
  attention_parameter& p = *p_;
  p.channels = in.readInt("attention channels", 1);
  const float reserved = in.readFloat("attention reserved value");
  p.reserved = std::isfinite(reserved) && std::fabs(reserved) < 1e9f ? int(reserved) : 0;
  p.heads = in.readInt("attention heads", 1);
  p.window = in.readInt("attention window", -ModelReader::kMaxCount, ModelReader::kMaxCount);
  p.head_channels =
      static_cast<int>(std::floor(static_cast<float>(p.channels) / static_cast<float>(p.heads)));
  in.check(p.channels % p.heads == 0, "attention heads do not divide its channels");
  if (p.window != 0) {
    p.relative_key =
        read_embedding(in, "relative key rows", "relative key columns", "relative key embedding");
    p.relative_value = read_embedding(in, "relative value rows", "relative value columns",
                                      "relative value embedding");
  }
  if (p.window > 0) {
    const int64_t rows = 2 * int64_t{p.window} + 1;
    in.check(p.relative_key.rows() == rows && p.relative_key.cols() == p.head_channels &&
                 p.relative_value.rows() == rows && p.relative_value.cols() == p.head_channels,
             "attention relative embeddings are not (2 * window + 1) x head channels");
  }
  p.query_conv = new nn_conv1d(in);
  p.key_conv = new nn_conv1d(in);
  p.value_conv = new nn_conv1d(in);
  p.output_conv = new nn_conv1d(in);
  in.check(projection_fits(*p.query_conv, p.channels, p.channels) &&
               projection_fits(*p.key_conv, p.channels, p.channels) &&
               projection_fits(*p.value_conv, p.channels, p.channels),
           "attention query/key/value projections do not map its channels keeping the length");
  in.check(projection_fits(*p.output_conv, p.channels, -1),
           "attention output projection does not take its channels keeping the length");
  p.ok = in.ok();
}

multi_head_attention::~multi_head_attention() {
  delete p_->output_conv;
  delete p_->value_conv;
  delete p_->key_conv;
  delete p_->query_conv;
  delete p_;
}

MatrixXf multi_head_attention::forward(MatrixXf x, MatrixXf c) {
  // x, c: T x channels -> T x output channels.
  const attention_parameter& p = *p_;
  const MatrixXf q = p.query_conv->forward(std::move(x));
  const MatrixXf k = p.key_conv->forward(c);
  const MatrixXf v = p.value_conv->forward(std::move(c));
  return p.output_conv->forward(attention(q, k, v).transpose());
}

MatrixXf multi_head_attention::attention(const MatrixXf& q, const MatrixXf& k,
                                         const MatrixXf& v) const {
  // q, k, v: T x channels -> channels x T.
  const attention_parameter& p = *p_;
  const Eigen::Index t = k.rows();
  const Eigen::Index d = q.cols() / p.heads;
  MatrixXf result(p.heads * d, t);
  if (t == 0) return result;

  // Offsets that matter: within the window and within the sequence.
  const Eigen::Index band = p.window > 0 ? std::min<Eigen::Index>(p.window, t - 1) : -1;
  const Eigen::Index width = std::max<Eigen::Index>(2 * band + 1, 0);
  const Eigen::Index first_offset = band >= 0 ? p.window - band : 0;
  const RelativeBand relative{band, p.relative_key.middleRows(first_offset, width),
                              p.relative_value.middleRows(first_offset, width)};
  const float scale = std::sqrt(static_cast<float>(p.head_channels));
  const Eigen::Index block_rows = std::min(t, blockRows(t));
  std::vector<BlockTask> tasks;
  for (int h = 0; h < p.heads; ++h) {
    for (Eigen::Index first = 0; first < t;) {
      // A short remainder joins the block before it: products of a few rows
      // take the matrix-vector or coefficient kernels, which sum in another
      // order than the matrix kernel does for the same rows of a tall product.
      Eigen::Index rows = std::min(block_rows, t - first);
      if (t - first - rows < kMinBlockRows) rows = t - first;
      tasks.push_back({h, first, rows});
      first += rows;
    }
  }
  // Blocks are independent and write their own columns of the result.
  parallel::forEach(
      static_cast<int64_t>(tasks.size()), [] { return QueryBlock(); },
      [&](int64_t i, QueryBlock& block) {
        const BlockTask& task = tasks[i];
        block.query = q.block(task.first, task.head * d, task.rows, d).array() / scale;
        attendRows(block.query, k.middleCols(task.head * d, d), v.middleCols(task.head * d, d),
                   task.first, relative, block);
        result.block(task.head * d, task.first, d, task.rows) = block.out.transpose();
      });
  return result;
}

MatrixXf multi_head_attention::get_relative_embeddings(const MatrixXf& embedding,
                                                       int length) const {
  // embedding: (2 * window + 1) x head_channels -> (2 * length - 1) x head_channels.
  const int window = p_->window;
  const Eigen::Index rows = 2 * Eigen::Index{std::max(length, 0)} - 1;
  MatrixXf result = MatrixXf::Zero(std::max<Eigen::Index>(rows, 0), embedding.cols());
  if (rows <= 0 || window < 0 || embedding.rows() != 2 * Eigen::Index{window} + 1) return result;
  const int pad = length - (window + 1);
  if (pad > 0) {
    result.middleRows(pad, embedding.rows()) = embedding;
  } else {
    result = embedding.middleRows(window + 1 - length, rows);
  }
  return result;
}

std::vector<MatrixXf> multi_head_attention::relative_position_to_absolute_position(
    const std::vector<MatrixXf>& x) const {
  // Each T x (2T - 1), column k: offset k - (T - 1) -> T x T; (i, j) = x(i, j - i + T - 1).
  std::vector<MatrixXf> result;
  const Eigen::Index t = x.empty() ? 0 : x[0].rows();
  for (int h = 0; h < p_->heads && h < static_cast<int>(x.size()); ++h) {
    MatrixXf a(t, t);
    for (Eigen::Index i = 0; i < t; ++i)
      for (Eigen::Index j = 0; j < t; ++j) a(i, j) = x[h](i, j - i + t - 1);
    result.push_back(std::move(a));
  }
  return result;
}

std::vector<MatrixXf> multi_head_attention::absolute_position_to_relative_position(
    const std::vector<MatrixXf>& x) const {
  // Each T x T -> T x (2T - 1); (i, k) = x(i, k + i - T + 1) where that is a column.
  std::vector<MatrixXf> result;
  const Eigen::Index t = x.empty() ? 0 : x[0].rows();
  for (int h = 0; h < p_->heads && h < static_cast<int>(x.size()); ++h) {
    MatrixXf r = MatrixXf::Zero(t, std::max<Eigen::Index>(2 * t - 1, 0));
    for (Eigen::Index i = 0; i < t; ++i)
      for (Eigen::Index j = 0; j < t; ++j) r(i, j - i + t - 1) = x[h](i, j);
    result.push_back(std::move(r));
  }
  return result;
}

int multi_head_attention::get_channels() const { return p_->channels; }
int multi_head_attention::get_out_channels() const {
  return p_->output_conv->get_out_channels_num();
}
int multi_head_attention::get_heads() const { return p_->heads; }
int multi_head_attention::get_window() const { return p_->window; }
int multi_head_attention::get_head_channels() const { return p_->head_channels; }
bool multi_head_attention::ok() const { return p_->ok; }

#include "multi_head_attention.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "nn_conv1d.h"
#include "nn_softmax.h"

// Heap record of the layer (new/delete: it holds Eigen matrices and layers).
struct attention_parameter {
  int channels = 0;
  int reserved = 0;  // stored, read by nothing
  int heads = 1;
  int window = 0;         // largest offset with an embedding; <= 0: none used
  int head_channels = 0;  // channels / heads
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

}  // namespace

multi_head_attention::multi_head_attention(ModelReader& in) : p_(new attention_parameter) {
  attention_parameter& p = *p_;
  p.channels = in.readInt("attention channels", 1);
  const float reserved = in.readFloat("attention reserved value");
  p.reserved = std::isfinite(reserved) && std::fabs(reserved) < 1e9f ? int(reserved) : 0;
  p.heads = in.readInt("attention heads", 1);
  p.window = in.readInt("attention window", -ModelReader::kMaxCount, ModelReader::kMaxCount);
  p.head_channels = static_cast<int>(
      std::floor(static_cast<float>(p.channels) / static_cast<float>(p.heads)));
  in.check(p.channels % p.heads == 0, "attention heads do not divide its channels");
  if (p.window != 0) {
    p.relative_key = read_embedding(in, "relative key rows", "relative key columns",
                                    "relative key embedding");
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
  const Eigen::Index width = 2 * band + 1;
  const float scale = std::sqrt(static_cast<float>(p.head_channels));
  MatrixXf scores(t, t);
  MatrixXf relative(t, std::max<Eigen::Index>(width, 0));
  MatrixXf weights_by_offset(t, std::max<Eigen::Index>(width, 0));
  MatrixXf head_out(t, d);
  for (int h = 0; h < p.heads; ++h) {
    const MatrixXf query = q.middleCols(h * d, d).array() / scale;
    scores.noalias() = query * k.middleCols(h * d, d).transpose();
    if (band >= 0) {
      // relative(i, o + band) = query(i) . e_k(o), added at key j = i + o.
      relative.noalias() =
          query * p.relative_key.middleRows(p.window - band, width).transpose();
      for (Eigen::Index o = -band; o <= band; ++o) {
        const Eigen::Index n = t - std::abs(o);
        if (o >= 0) {
          scores.diagonal(o) += relative.col(o + band).head(n);
        } else {
          scores.diagonal(o) += relative.col(o + band).tail(n);
        }
      }
    }
    const MatrixXf weights = nn_softmax(scores, 0);
    head_out.noalias() = weights * v.middleCols(h * d, d);
    if (band >= 0) {
      // weights_by_offset(i, o + band) = weights(i, i + o), 0 outside.
      weights_by_offset.setZero();
      for (Eigen::Index o = -band; o <= band; ++o) {
        const Eigen::Index n = t - std::abs(o);
        if (o >= 0) {
          weights_by_offset.col(o + band).head(n) = weights.diagonal(o);
        } else {
          weights_by_offset.col(o + band).tail(n) = weights.diagonal(o);
        }
      }
      head_out.noalias() +=
          weights_by_offset * p.relative_value.middleRows(p.window - band, width);
    }
    result.middleRows(h * d, d) = head_out.transpose();
  }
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

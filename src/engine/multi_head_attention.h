#pragma once
// Multi-head self-attention with learned relative-position terms on the
// logits (relative keys) and on the attended values (relative values), for
// offsets within +-window; offsets beyond share a zero embedding.
//
// Model block: channels, reserved, heads, window; when window != 0:
// Rk, Ck, relative_key (Rk x Ck column by column), Rv, Cv, relative_value;
// then the query, key, value and output nn_conv1d blocks.
#include <vector>

#include "ModelReader.h"
#include "matrix.h"

struct attention_parameter;

class multi_head_attention {
 public:
  // Refuses (through the reader) heads not dividing channels, relative
  // embeddings other than (2 * window + 1) x head_channels when window > 0,
  // and projections that do not map channels to channels keeping the length.
  explicit multi_head_attention(ModelReader& in);
  ~multi_head_attention();
  multi_head_attention(const multi_head_attention&) = delete;
  multi_head_attention& operator=(const multi_head_attention&) = delete;

  // x: T x channels (queries), c: T x channels (keys and values)
  //   -> T x output channels.
  MatrixXf forward(MatrixXf x, MatrixXf c);

  // q, k, v: T x channels -> the attended heads, channels x T. Query rows
  // are taken a block of a few hundred at a time, so no T x T matrix is
  // formed and memory grows linearly with T. Only the 2 * window + 1
  // diagonals that carry relative terms are touched; the result equals the
  // padded T x (2T - 1) formulation below.
  MatrixXf attention(const MatrixXf& q, const MatrixXf& k, const MatrixXf& v) const;

  // The padded formulation, kept for checking the banded one: embeddings for
  // offsets -(L - 1) .. L - 1 ((2L - 1) x head_channels, zero rows beyond the
  // window), and the two layout conversions between T x (2T - 1) relative
  // and T x T absolute matrices, one matrix per head.
  MatrixXf get_relative_embeddings(const MatrixXf& embedding, int length) const;
  std::vector<MatrixXf> relative_position_to_absolute_position(
      const std::vector<MatrixXf>& x) const;
  std::vector<MatrixXf> absolute_position_to_relative_position(
      const std::vector<MatrixXf>& x) const;

  int get_channels() const;
  int get_out_channels() const;
  int get_heads() const;
  int get_window() const;
  int get_head_channels() const;
  bool ok() const;

 private:
  attention_parameter* p_ = nullptr;
};

#pragma once
// First network of the acoustic model: phone ids to hidden features (one row
// per phone) and their projection onto the prior's mean and log-scale.
//
// Model block: scale_channels, vocab_size V, hidden H, embedding (V x H
// column by column), the attention-stack block, the projection nn_conv1d.
#include "ModelReader.h"
#include "matrix.h"

struct text_encoder_parameter;

class TextEncoder {
 public:
  // Refuses (through the reader) a stack or projection whose channels are
  // not H, a projection that changes the length or has fewer than 2 outputs.
  explicit TextEncoder(ModelReader& in);
  ~TextEncoder();
  TextEncoder(const TextEncoder&) = delete;
  TextEncoder& operator=(const TextEncoder&) = delete;

  // ids[0 .. n - 1] -> x, n x H; m_p and logs_p become n x (P / 2), P the
  // projection's output channels. n <= 0 gives zero-row results. An id
  // outside 0 .. V - 1 embeds as a zero row (callers should refuse such ids
  // beforehand: see is_valid_id).
  MatrixXf forward(const int* ids, int n, MatrixXf& m_p, MatrixXf& logs_p);

  bool is_valid_id(int id) const;
  int get_vocab_size() const;
  int get_hidden_channels() const;
  // P / 2: the columns of m_p and of logs_p.
  int get_prior_channels() const;
  bool ok() const;

 private:
  text_encoder_parameter* p_ = nullptr;
};

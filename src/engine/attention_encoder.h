#pragma once
// The text encoder's attention stack: n layers of self-attention and a
// feed-forward block, each followed by a residual addition and a layer
// normalisation (post-norm).
//
// Model block, grouped by kind: n, then n attention blocks, n layer-norm
// blocks, n FFN blocks, n layer-norm blocks. n <= 0 is an empty stack.
#include "ModelReader.h"
#include "matrix.h"

struct encoder_stack;

class attention_encoder {
 public:
  // Refuses (through the reader) layers whose channel counts differ.
  explicit attention_encoder(ModelReader& in);
  ~attention_encoder();
  attention_encoder(const attention_encoder&) = delete;
  attention_encoder& operator=(const attention_encoder&) = delete;

  // x: T x channels -> T x channels (a copy of x for an empty stack).
  MatrixXf forward(const MatrixXf& x);

  int get_layer_count() const;
  // Channel count of every layer; -1 for an empty stack, which takes any.
  int get_channels() const;
  bool ok() const;

 private:
  encoder_stack* p_ = nullptr;
};

/*
 * Turns phone ids into one hidden row per phone and projects those rows onto the prior's mean and
 * log-scale. The constructor reads the scalars, the embedding, the attention stack and the
 * projection from the reader, then records whether every shape check passed. forward looks up the
 * embedding rows, scales them, runs the attention stack and splits the projection's output columns
 * in half. The accessors expose the vocabulary and channel sizes so callers can check ids and
 * chain the next networks.
 */
#include "TextEncoder.h"

#include <cmath>

#include "attention_encoder.h"
#include "nn_conv1d.h"

// Heap record of the encoder (new/delete: it holds Eigen matrices).
struct text_encoder_parameter {
  int vocab_size = 0;
  int hidden = 0;
  int scale_channels = 0;  // rows are scaled by sqrt of this
  MatrixXf embedding;      // vocab_size x hidden
  attention_encoder* encoder = nullptr;
  nn_conv1d* projection = nullptr;  // hidden -> P prior statistics
  bool ok = false;
};

TextEncoder::TextEncoder(ModelReader& in) : p_(new text_encoder_parameter) {
  text_encoder_parameter& p = *p_;
  p.scale_channels = in.readInt("text encoder scale channels");
  p.vocab_size = in.readInt("text encoder vocabulary size", 1);
  p.hidden = in.readInt("text encoder hidden channels", 1);
  p.embedding = in.readMatrix("text encoder embedding", p.vocab_size, p.hidden);
  p.encoder = new attention_encoder(in);
  p.projection = new nn_conv1d(in);
  // A stack with no layers passes whatever channel count it reports.
  in.check(p.encoder->get_layer_count() == 0 || p.encoder->get_channels() == p.hidden,
           "text encoder attention stack channels differ from its hidden channels");
  const nn_conv1d& proj = *p.projection;
  in.check(proj.get_in_channels_num() == p.hidden && proj.get_out_channels_num() >= 2,
           "text encoder projection does not map its hidden channels to prior statistics");
  // This holds when the padding is half the dilated kernel span. For example, kernel 3 with
  // dilation 1 needs padding 1, because 2 * 1 == 1 * (3 - 1).
  in.check(2 * proj.get_padding() == proj.get_dilation() * (proj.get_kernel_size() - 1),
           "text encoder projection does not keep the length");
  // Taken after every check, so one failed read or shape check leaves the encoder marked not ok.
  p.ok = in.ok();
}

TextEncoder::~TextEncoder() {
  delete p_->encoder;
  delete p_->projection;
  delete p_;
}

MatrixXf TextEncoder::forward(const int* ids, int n, MatrixXf& m_p, MatrixXf& logs_p) {
  // ids[0 .. n - 1] -> n x H; m_p, logs_p: n x (P / 2).
  text_encoder_parameter& p = *p_;
  // A null id array counts as an empty input, the same as n <= 0.
  const int rows = ids != nullptr && n > 0 ? n : 0;
  const int half = get_prior_channels();
  MatrixXf x = MatrixXf::Zero(rows, p.hidden);
  if (rows == 0) {
    m_p.resize(0, half);
    logs_p.resize(0, half);
    return x;
  }
  for (int i = 0; i < rows; ++i) {
    // Rows for invalid ids keep their zeros instead of reading outside the embedding.
    if (is_valid_id(ids[i])) x.row(i) = p.embedding.row(ids[i]);
  }
  // For example, scale_channels 4 doubles every embedded value.
  x *= std::sqrt(static_cast<float>(p.scale_channels));
  x = p.encoder->forward(x);
  const MatrixXf stats = p.projection->forward(x);
  m_p = stats.leftCols(half);
  // With an odd P the last projection column is ignored. For example, P = 5 gives half = 2, using
  // columns 0..1 and 2..3 but not column 4.
  logs_p = stats.middleCols(half, half);
  return x;
}

bool TextEncoder::is_valid_id(int id) const { return id >= 0 && id < p_->vocab_size; }
int TextEncoder::get_vocab_size() const { return p_->vocab_size; }
int TextEncoder::get_hidden_channels() const { return p_->hidden; }
int TextEncoder::get_prior_channels() const { return p_->projection->get_out_channels_num() / 2; }
bool TextEncoder::ok() const { return p_->ok; }

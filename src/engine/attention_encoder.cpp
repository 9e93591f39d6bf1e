/*
 * Reads a stack of self-attention layers from the model and runs them in order over a T x channels
 * input. The constructor reads the layer count and then the four kinds of block, one kind at a
 * time. After that, if the reader is still good, it checks that every block agrees on one channel
 * count. forward takes each layer's attention and then its feed-forward block, adding each result
 * back to the input and then normalising. All state lives in the heap-held encoder_stack that p_
 * owns.
 */
#include "attention_encoder.h"

#include <memory>
#include <string>
#include <vector>

#include "ffn.h"
#include "multi_head_attention.h"
#include "nn_layer_norm.h"

// Heap record of the stack; every vector holds layer_count layers.
struct encoder_stack {
  int layer_count = 0;
  // Set only once a non-empty stack has been read and checked.
  int channels = -1;
  std::vector<std::unique_ptr<multi_head_attention>> attentions;
  std::vector<std::unique_ptr<nn_layer_norm>> attention_norms;
  std::vector<std::unique_ptr<FFN>> feed_forwards;
  std::vector<std::unique_ptr<nn_layer_norm>> feed_forward_norms;
  bool ok = false;
};

namespace {

// Reads `count` blocks of one kind; stops at the first failure so that a
// huge stored count cannot make us build layers from nothing.
template <typename Layer>
void read_layers(ModelReader& in, int count, std::vector<std::unique_ptr<Layer>>& layers) {
  for (int i = 0; i < count && in.ok(); ++i) layers.push_back(std::make_unique<Layer>(in));
}

}  // namespace

attention_encoder::attention_encoder(ModelReader& in) : p_(new encoder_stack) {
  encoder_stack& p = *p_;
  const int stored = in.readInt("attention layer count", -ModelReader::kMaxCount);
  // A zero or negative stored count gives an empty stack, so forward returns its input unchanged.
  p.layer_count = stored > 0 ? stored : 0;
  read_layers(in, p.layer_count, p.attentions);
  read_layers(in, p.layer_count, p.attention_norms);
  read_layers(in, p.layer_count, p.feed_forwards);
  read_layers(in, p.layer_count, p.feed_forward_norms);
  // Indexing is safe only when the reader is still good: a failed read stops read_layers early,
  // leaving vectors shorter than layer_count.
  if (in.ok() && p.layer_count > 0) {
    const int c = p.attentions[0]->get_channels();
    p.channels = c;
    for (int i = 0; i < p.layer_count; ++i) {
      const std::string layer = "attention layer " + std::to_string(i);
      in.check(p.attentions[i]->get_channels() == c && p.attentions[i]->get_out_channels() == c,
               layer + ": attention channels differ from the stack's");
      in.check(p.attention_norms[i]->get_channels() == c,
               layer + ": attention norm channels differ from the stack's");
      in.check(
          p.feed_forwards[i]->get_in_channels() == c && p.feed_forwards[i]->get_out_channels() == c,
          layer + ": feed-forward channels differ from the stack's");
      in.check(p.feed_forward_norms[i]->get_channels() == c,
               layer + ": feed-forward norm channels differ from the stack's");
    }
  }
  // Captures any failed check above.
  p.ok = in.ok();
}

attention_encoder::~attention_encoder() { delete p_; }

MatrixXf attention_encoder::forward(const MatrixXf& input) {
  // x: T x channels -> T x channels.
  encoder_stack& p = *p_;
  MatrixXf x = input;
  // Zero frames skip the layers entirely.
  if (x.rows() == 0) return x;
  for (int i = 0; i < p.layer_count; ++i) {
    MatrixXf y = p.attentions[i]->forward(x, x);
    // The residual adds the layer's input x, before normalising, so x must not be overwritten
    // before this sum.
    x = p.attention_norms[i]->forward(x + y);
    y = p.feed_forwards[i]->forward(x);
    x = p.feed_forward_norms[i]->forward(x + y);
  }
  return x;
}

int attention_encoder::get_layer_count() const { return p_->layer_count; }
int attention_encoder::get_channels() const { return p_->channels; }
bool attention_encoder::ok() const { return p_->ok; }

#include "StochasticDurationPredictor.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ConvFlow.h"
#include "DDSConv.h"
#include "ElementwiseAffine.h"
#include "nn_activations.h"
#include "nn_conv1d.h"
#include "random_gen.h"

struct StochasticDurationPredictorState {
  int ms_flag = 0;  // 1: the speaker row is added to the hidden features
  int speaker_width = 0;
  int n_flows = 0;
  std::unique_ptr<ElementwiseAffine> flow_affine;       // 2 channels
  std::vector<std::unique_ptr<ConvFlow>> flow_splines;  // flow 0 first; 0 never runs
  std::unique_ptr<nn_conv1d> aux_input_conv;            // kept, unused
  std::unique_ptr<nn_conv1d> aux_output_conv;           // kept, unused
  std::unique_ptr<DDSConv> aux_dds;                     // kept, unused
  std::unique_ptr<ElementwiseAffine> aux_affine;        // kept, unused
  std::vector<std::unique_ptr<ConvFlow>> aux_splines;   // 4, kept, unused
  std::unique_ptr<nn_conv1d> input_conv;                // d -> F
  std::unique_ptr<nn_conv1d> output_conv;               // F -> F
  std::unique_ptr<DDSConv> dds;                         // F
  std::unique_ptr<nn_conv1d> speaker_conv;              // width -> F; multi_speaker 1 only
};

namespace {

constexpr int kAuxSplines = 4;

void checkShapes(ModelReader& in, const StochasticDurationPredictorState& s) {
  const int f = s.input_conv->get_out_channels_num();
  in.check(s.input_conv->output_length(1) == 1 && s.output_conv->output_length(1) == 1,
           "stochastic duration predictor convolution does not keep one row per phone");
  in.check(s.dds->getChannels() == 0 || s.dds->getChannels() == f,
           "stochastic duration predictor DDSConv does not have the filter channels");
  in.check(s.output_conv->get_in_channels_num() == f && s.output_conv->get_out_channels_num() == f,
           "stochastic duration predictor output convolution does not map F channels to F");
  for (int i = 0; i < s.n_flows; ++i) {
    in.check(s.flow_splines[i]->getFilterChannels() == f,
             "stochastic duration predictor spline flow " + std::to_string(i) +
                 " has other filter channels than the conditioning features");
  }
  if (s.speaker_conv) {
    in.check(s.speaker_conv->get_out_channels_num() == f,
             "stochastic duration predictor speaker convolution does not give F channels");
    in.check(s.speaker_conv->output_length(1) >= 1,
             "stochastic duration predictor speaker convolution gives no row for one speaker "
             "vector");
  }
}

}  // namespace

StochasticDurationPredictor::StochasticDurationPredictor(ModelReader& in, int multi_speaker)
    : s_(new StochasticDurationPredictorState) {
  StochasticDurationPredictorState& s = *s_;
  s.ms_flag = multi_speaker;
  // Below 2 there is no spline flow to run and the affine flow would see the
  // noise in its transposed layout.
  s.n_flows = in.readInt("stochastic duration predictor n_flows", 2);
  s.flow_affine = std::make_unique<ElementwiseAffine>(in, 2);
  for (int i = 0; i < s.n_flows && in.ok(); ++i)
    s.flow_splines.push_back(std::make_unique<ConvFlow>(in));
  s.aux_input_conv = std::make_unique<nn_conv1d>(in);
  s.aux_output_conv = std::make_unique<nn_conv1d>(in);
  s.aux_dds = std::make_unique<DDSConv>(in);
  s.aux_affine = std::make_unique<ElementwiseAffine>(in, 2);
  for (int i = 0; i < kAuxSplines && in.ok(); ++i)
    s.aux_splines.push_back(std::make_unique<ConvFlow>(in));
  s.input_conv = std::make_unique<nn_conv1d>(in);
  s.output_conv = std::make_unique<nn_conv1d>(in);
  s.dds = std::make_unique<DDSConv>(in);
  if (multi_speaker == 1) s.speaker_conv = std::make_unique<nn_conv1d>(in);
  if (in.ok()) {
    checkShapes(in, s);
  } else {
    s.n_flows = 0;  // never run a half-read chain
  }
}

StochasticDurationPredictor::~StochasticDurationPredictor() { delete s_; }

void StochasticDurationPredictor::setMSSpk(int flag, int width) {
  s_->ms_flag = flag;
  s_->speaker_width = width;
}

MatrixXf StochasticDurationPredictor::forward(const MatrixXf& x, const MatrixXf& g,
                                              float noise_scale) {
  // x: n x d -> n x 1.
  StochasticDurationPredictorState& s = *s_;
  const int n = static_cast<int>(x.rows());
  MatrixXf h = s.input_conv->forward(x);
  // Conditioning needs the speaker convolution; a flag without one is ignored.
  if (s.ms_flag == 1 && s.speaker_conv) h.rowwise() += s.speaker_conv->forward(g).row(0);
  h = s.dds->forward(h, MatrixXf(), 0);
  h = s.output_conv->forward(std::move(h));

  // Drawn even at noise scale 0: the process-wide generator must advance.
  const MatrixXf noise = rand_gen(2, n, 0.0f, 1.0f);
  MatrixXf z = nn_flip(noise * noise_scale, 0);  // 2 x n, channels in rows
  MatrixXf p;                                    // n x 2, phones in rows
  for (int i = s.n_flows - 1; i >= 1; --i) {
    p = nn_flip(s.flow_splines[i]->forward(z, h), 1);
    z = p.transpose();
  }
  const MatrixXf r = s.flow_affine->forward(p);
  return r.leftCols(r.cols() / 2);
}

int StochasticDurationPredictor::getInputChannels() const {
  return s_->input_conv->get_in_channels_num();
}

int StochasticDurationPredictor::getSpeakerChannels() const {
  return s_->speaker_conv ? s_->speaker_conv->get_in_channels_num() : 0;
}

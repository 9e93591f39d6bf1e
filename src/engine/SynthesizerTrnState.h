#pragma once
// The record behind a built SynthesizerTrn, shared by the files that define
// its members (construction and synthesis, front-end resources).
#include <string>
#include <vector>

#include "matrix.h"
#include "model_header.h"

class DurationPredictor_base;
class EnglishText2Id;
class Generator_base;
class hanzi2phoneid;
class ResidualCouplingBlock;
class TextEncoder;
namespace cppjieba {
class Jieba;
}
namespace wetext {
class Processor;
}

struct SynthesizerTrnState {
  int multi_speaker = 0;
  FrontEndType frontend_type = FrontEndType::kChinese;
  DurationPredictorType dp_type = DurationPredictorType::kStochastic;
  DecoderType decoder_type = DecoderType::kHifiGan;
  int speaker_count = 0;
  int speaker_width = 0;
  int decoder_window = 0;  // see SynthesizerTrn::setDecoderWindow
  int flow_window = 0;     // see SynthesizerTrn::setFlowWindow
  std::vector<std::string> words;
  hanzi2phoneid* hanzi_converter = nullptr;
  TextEncoder* text_encoder = nullptr;
  DurationPredictor_base* duration_predictor = nullptr;
  ResidualCouplingBlock* flow = nullptr;
  Generator_base* decoder = nullptr;
  MatrixXf speaker_table;
  wetext::Processor* normalizer = nullptr;
  cppjieba::Jieba* segmenter = nullptr;
  EnglishText2Id* english_frontend = nullptr;

  ~SynthesizerTrnState();
};

// One log line saying why a model is refused.
void logMalformedModel(const std::string& what);

/*
 * Maps a kind read from the model header to a new decoder or duration-predictor block, which reads
 * its own weights from `in` with the speaker flag passed on.
 */
#include "model_blocks.h"

#include "FixDurationPredictor.h"
#include "Generator_Istft.h"
#include "Generator_MBB.h"
#include "Generator_MS.h"
#include "Generator_hifigan.h"
#include "StochasticDurationPredictor.h"

std::unique_ptr<Generator_base> buildDecoder(DecoderType type, ModelReader& in, int multi_speaker) {
  switch (type) {
    case DecoderType::kHifiGan:
      return std::make_unique<Generator_hifiGan>(in, multi_speaker);
    case DecoderType::kMultiStream:
      return std::make_unique<Generator_MS>(in, multi_speaker);
    case DecoderType::kIstft:
      return std::make_unique<Generator_Istft>(in, multi_speaker);
    case DecoderType::kMultiBand:
      return std::make_unique<Generator_MBB>(in, multi_speaker);
  }
  // Reached when `type` holds a value that no case names, such as DecoderType(4) from a header
  // float of 4.0; the caller then gets null.
  return nullptr;
}

std::unique_ptr<DurationPredictor_base> buildDurationPredictor(DurationPredictorType type,
                                                               ModelReader& in, int multi_speaker) {
  switch (type) {
    case DurationPredictorType::kStochastic:
      return std::make_unique<StochasticDurationPredictor>(in, multi_speaker);
    case DurationPredictorType::kFixed:
      return std::make_unique<FixDurationPredictor>(in, multi_speaker);
  }
  // Same for any value other than kStochastic or kFixed, such as DurationPredictorType(2): null.
  return nullptr;
}

#pragma once
// The decoder and duration-predictor blocks a model header names.
#include <memory>

#include "DurationPredictor_base.h"
#include "Generator_base.h"
#include "ModelReader.h"
#include "model_header.h"

// The block of the kind read from `in`; null for a kind outside the enum.
std::unique_ptr<Generator_base> buildDecoder(DecoderType type, ModelReader& in, int multi_speaker);
std::unique_ptr<DurationPredictor_base> buildDurationPredictor(DurationPredictorType type,
                                                               ModelReader& in, int multi_speaker);

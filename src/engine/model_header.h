#pragma once
// The kinds the model file's header names, each stored as a float and
// truncated to an integer.

// multi_speaker: the value of a model with a speaker table, whose modules are
// conditioned on a speaker row; any other value means neither.
constexpr int kMultiSpeaker = 1;

// Any other value: a model without a front end.
enum class FrontEndType : int { kChinese = 0, kEnglish = 1 };

// Any other value is refused.
enum class DurationPredictorType : int { kStochastic = 0, kFixed = 1 };

// Any other value is refused.
enum class DecoderType : int { kHifiGan = 0, kMultiStream = 1, kIstft = 2, kMultiBand = 3 };

/*
 * Checks float-to-sample conversion, expandM repeating rows by durations, rand_gen's draws and
 * kept parameters, and whole models loaded from preset files. Each preset model is read with
 * ModelFile, handed to SynthesizerTrn as data and size, and must report isBuilt before inferIds or
 * infer is called. Every returned buffer goes back through tts_free_data, and the samplesOf
 * overloads copy a rendering into a vector so two models' outputs compare with one EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "SynthesizerTrn.h"
#include "../common/model_file.h"
#include "random_gen.h"
#include "utils.h"

namespace {

TEST(SampleConversion, ScalesTruncatesAndSaturates) {
  struct Case {
    float value;
    int16_t sample;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The cases fit a factor of 32737 with truncation toward zero. 0.5 gives 16368.5, kept as 16368.
  // 1.0009 gives about 32766.5, kept as 32766. 1.001 gives about 32769.7 and saturates at 32767.
  // -0.00001 gives about -0.33 and truncates to 0, and NaN maps to 0.
  const Case
      cases[] =
          {
              {1.0f, 32737},  {1.0009f, 32766},    {1.001f, 32767},
              {2.0f, 32767},  {-1.0f, -32737},     {-2.0f, -32768},
              {0.0f, 0},      {-0.00001f, 0},      {0.5f, 16368},
              {nan, 0},       {inf, 32767},        {-inf, -32768},
              {1e30f, 32767}, {-1.00095f, -32768},  // -32768.1 saturates, no wrap to +32767
          };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(toSample(c.value), c.sample);
  }
}

// Builds a one-column matrix whose row i holds the i-th value; the tests use it as a duration
// column with one entry per input row.
MatrixXf column(std::initializer_list<float> values) {
  MatrixXf m(static_cast<Eigen::Index>(values.size()), 1);
  Eigen::Index i = 0;
  for (float v : values) m(i++, 0) = v;
  return m;
}

TEST(ExpandM, RepeatsRowsByIntegerDurations) {
  MatrixXf x(3, 2);
  x << 1, 10, 2, 20, 3, 30;
  // Durations 1, 1 and 3 give 1 + 1 + 3 = 5 rows: the first two input rows once each and the third
  // three times, with both columns carried along.
  MatrixXf out = expandM(x, column({1, 1, 3}));
  ASSERT_EQ(out.rows(), 5);
  const float expected_first[] = {1, 2, 3, 3, 3};
  for (int t = 0; t < 5; ++t) {
    EXPECT_EQ(out(t, 0), expected_first[t]);
    EXPECT_EQ(out(t, 1), 10 * expected_first[t]);
  }
}

TEST(ExpandM, BadDurationsWriteNothingAndNeverOverrun) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    MatrixXf durations;
    Eigen::Index rows;
  };
  MatrixXf x = MatrixXf::Constant(4, 3, 7.0f);
  // Row counts are the sum of the usable durations after truncation. In the negative case -2 is
  // skipped, so 2 + 0 + 1 = 3. NaN and infinity add nothing, giving 4 and 3. 1.9 and 0.5 truncate
  // to 1 and 0, so 1 + 0 + 2 + 1 = 4. An all-zero column still yields one row.
  const Case cases[] = {
      {"all_zero_gives_one_zero_row", column({0, 0, 0, 0}), 1},
      {"negative_skipped", column({-2, 2, 0, 1}), 3},
      {"nan_skipped", column({nan, 2, 1, 1}), 4},
      {"inf_skipped", column({inf, 1, 1, 1}), 3},
      {"fractions_truncate", column({1.9f, 0.5f, 2.0f, 1.0f}), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatrixXf out = expandM(x, c.durations);
    EXPECT_EQ(out.rows(), c.rows);
    EXPECT_EQ(out.cols(), 3);
  }
  // The single row left by all-zero durations holds zeros, not a copy of the 7.0 input.
  EXPECT_EQ(expandM(x, column({0, 0, 0, 0})).sum(), 0.0f);
}

TEST(RandGen, EmptyShapesDrawNothingAndStateIsShared) {
  MatrixXf empty = rand_gen(0, 5, 0.0f, 1.0f);
  EXPECT_EQ(empty.rows(), 0);
  EXPECT_EQ(empty.cols(), 5);
  MatrixXf a = rand_gen(1000, 2, 0.0f, 1.0f);
  EXPECT_NEAR(a.mean(), 0.0f, 0.1f);
  const float var = (a.array() - a.mean()).square().mean();
  EXPECT_NEAR(var, 1.0f, 0.15f);
  // Later calls keep the first call's parameters.
  MatrixXf b = rand_gen(1000, 1, 100.0f, 0.0f);
  EXPECT_NEAR(b.mean(), 0.0f, 0.15f);
}

// Splits the comma-separated PIPELINE_PRESETS into names, each naming a .bin model file under
// PIPELINE_MODELS.
std::vector<std::string> pipelinePresets() {
  std::vector<std::string> names;
  std::istringstream list(PIPELINE_PRESETS);
  std::string name;
  while (std::getline(list, name, ',')) names.push_back(name);
  return names;
}

// The shortest inputs leave most convolution taps in the padding: every
// decoder still gives samples, and no layer forms a block outside its input.
TEST(Pipeline, OneAndTwoPhoneInputsGiveSamplesForEveryDecoder) {
  const std::vector<std::string> presets = pipelinePresets();
  ASSERT_EQ(presets.size(), 8u);
  for (const std::string& preset : presets) {
    ModelFile model(std::string(PIPELINE_MODELS) + preset + ".bin");
    ASSERT_GT(model.size, 0) << preset;
    SynthesizerTrn synth(model.data, model.size);
    ASSERT_TRUE(synth.isBuilt()) << preset;
    for (const std::vector<int>& ids : {std::vector<int>{5}, std::vector<int>{5, 9}}) {
      SCOPED_TRACE(preset + ", phones: " + std::to_string(ids.size()));
      int length = -1;
      // Uses speaker 0 and length scale 1. length starts at -1, so a call that never sets it fails
      // the check below.
      int16_t* samples = synth.inferIds(ids.data(), static_cast<int>(ids.size()), 0, 1.0f, length);
      ASSERT_NE(samples, nullptr);
      EXPECT_GT(length, 0);
      tts_free_data(samples);
    }
  }
}

std::vector<int16_t> samplesOf(SynthesizerTrn& synth, const std::vector<int>& ids) {
  int length = -1;
  int16_t* samples = synth.inferIds(ids.data(), static_cast<int>(ids.size()), 0, 1.0f, length);
  std::vector<int16_t> out;
  // A null result leaves the vector empty, so a failed rendering cannot equal a successful one.
  if (samples != nullptr) out.assign(samples, samples + length);
  tts_free_data(samples);
  return out;
}

std::vector<int16_t> samplesOf(SynthesizerTrn& synth, const std::string& text) {
  int length = -1;
  int16_t* samples = synth.infer(text, 0, 1.0f, length);
  std::vector<int16_t> out;
  if (samples != nullptr) out.assign(samples, samples + length);
  tts_free_data(samples);
  return out;
}

// Counts are truncated toward zero wherever the model file holds them: a
// model whose counts are all stored as n + 0.7 (n - 0.7 below zero) builds
// and renders exactly like the same model with whole numbers.
TEST(Pipeline, CountsStoredWithFractionsRenderLikeWholeNumbers) {
  std::vector<std::string> presets = pipelinePresets();
  // Adds a model outside the preset list; its speaker count is compared below as well.
  presets.push_back("tiny-sdp-mbb-spk25");
  for (const std::string& preset : presets) {
    SCOPED_TRACE(preset);
    ModelFile whole(std::string(PIPELINE_MODELS) + preset + ".bin");
    ModelFile fractional(std::string(PIPELINE_MODELS) + preset + "-fractional.bin");
    SynthesizerTrn from_whole(whole.data, whole.size);
    SynthesizerTrn from_fractional(fractional.data, fractional.size);
    ASSERT_TRUE(from_whole.isBuilt());
    ASSERT_TRUE(from_fractional.isBuilt());
    EXPECT_EQ(from_fractional.getSpeakerNum(), from_whole.getSpeakerNum());
    const std::vector<int> ids = {3, 7, 1, 12, 5, 9, 2};
    const std::vector<int16_t> want = samplesOf(from_whole, ids);
    // Without this check, two failed renderings would compare equal as two empty vectors.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(samplesOf(from_fractional, ids), want);
  }
  // The English block's sizes too: the same ids, the same samples.
  ModelFile whole(std::string(PIPELINE_MODELS) + "tiny-en.bin");
  ModelFile fractional(std::string(PIPELINE_MODELS) + "tiny-en-fractional.bin");
  SynthesizerTrn from_whole(whole.data, whole.size);
  SynthesizerTrn from_fractional(fractional.data, fractional.size);
  ASSERT_TRUE(from_fractional.isBuilt());
  // Rendering from text rather than ids also covers turning the text into ids in both models.
  const std::string text = "Frobnicate the quizzical widget, 42 times.";
  const std::vector<int16_t> want = samplesOf(from_whole, text);
  ASSERT_GT(want.size(), 1000u);
  EXPECT_EQ(samplesOf(from_fractional, text), want);
}

}  // namespace

// The whole synthesizer against the reference, from phone ids to samples,
// for every duration predictor and decoder kind, single- and multi-speaker;
// and the refusal of every malformed variant the model writer makes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <memory>

#include "ResidualCouplingBlock.h"
#include "SynthesizerTrn.h"
#include "TextEncoder.h"
#include "model_blocks.h"
#include "model_header.h"
#include "reference_fixture.h"

namespace {

// Text encoder, duration predictor, flow and decoder chained in float32:
// measured errors are below 1e-5 for every kind; 1e-4 is the bound. The
// generator keeps every duration at least 0.02 from an integer, far beyond
// these errors, so the rounded-up durations and the frame count are exact.
constexpr double kTolerance = 1e-4;
// Samples add up to one step of truncation (1 / 32737) to the waveform's
// error; against a signal RMS near 0.05 that is below 1e-3 relative.
constexpr double kSampleTolerance = 2e-3;

void freeSamples(int16_t* samples) { std::free(samples); }

MatrixXf samplesAsMatrix(const int16_t* samples, int length) {
  MatrixXf m(length, 1);
  for (int i = 0; i < length; ++i) m(i, 0) = samples[i];
  return m;
}

MatrixXf referenceSamples(const ref::Case& c, const std::string& prefix) {
  const std::vector<char> bytes = c.bytes(prefix + "samples.i16");
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty())
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samplesAsMatrix(samples.data(), static_cast<int>(samples.size()));
}

// The trace fields compared within the tolerance (w_ceil is compared exactly).
const struct {
  const char* name;
  MatrixXf SynthesisTrace::*member;
} kTraceFields[] = {{"x", &SynthesisTrace::x},           {"m_p", &SynthesisTrace::m_p},
                    {"logs_p", &SynthesisTrace::logs_p}, {"logw", &SynthesisTrace::logw},
                    {"w", &SynthesisTrace::w},           {"z_p", &SynthesisTrace::z_p},
                    {"z", &SynthesisTrace::z},           {"o", &SynthesisTrace::o}};

using ReferencePipeline = ref::CasesTest;

// The case's phone ids `times` over: an input long enough for many windows.
std::vector<int> repeatedIds(const ref::Case& c, int times) {
  const std::vector<int> once = c.ints("ids");
  std::vector<int> ids;
  for (int repeat = 0; repeat < times; ++repeat) ids.insert(ids.end(), once.begin(), once.end());
  return ids;
}

void compareOneSynthesis(const ref::Case& c, SynthesizerTrn& synth, int speaker) {
  const std::string prefix = "spk" + std::to_string(speaker) + "_";
  const std::string label = c.name() + " speaker " + std::to_string(speaker);
  const std::vector<int> ids = c.ints("ids");
  SynthesisTrace trace;
  int length = -1;
  int16_t* samples = synth.inferIds(ids.data(), static_cast<int>(ids.size()), speaker,
                                    static_cast<float>(c.number("length_scale")), length, &trace);
  ASSERT_NE(samples, nullptr) << label;
  for (const auto& field : kTraceFields)
    ref::expectClose(trace.*field.member, c.matrix(prefix + field.name), kTolerance,
                     label + " " + field.name);
  const MatrixXf w_ceil = c.matrix(prefix + "w_ceil");
  EXPECT_EQ(trace.w_ceil, w_ceil) << label << ": rounded-up durations";
  const MatrixXf want = referenceSamples(c, prefix);
  ASSERT_EQ(length, want.rows()) << label << ": sample count";
  ref::expectClose(samplesAsMatrix(samples, length), want, kSampleTolerance, label + " samples");
  freeSamples(samples);
}

TEST_F(ReferencePipeline, IdsToSamplesMatchReference) {
  for (const ref::Case& c : ref::casesOf("pipeline")) {
    SCOPED_TRACE(c.name());
    std::vector<float> model = c.floats("model.bin");
    SynthesizerTrn synth(model.data(), static_cast<int>(model.size() * sizeof(float)));
    ASSERT_TRUE(synth.isBuilt());
    EXPECT_EQ(synth.getSpeakerNum(), c.integer("speaker_num"));
    for (int speaker : c.ints("speakers")) compareOneSynthesis(c, synth, speaker);
  }
}

// A decoder run on overlapping windows of frames gives the samples of one
// pass: every kind, with windows far smaller than the context (many windows,
// each mostly overlap) and with the default size.
TEST_F(ReferencePipeline, DecoderWindowsGiveTheSamplesOfOnePass) {
  for (const ref::Case& c : ref::casesOf("pipeline")) {
    SCOPED_TRACE(c.name());
    std::vector<float> model = c.floats("model.bin");
    SynthesizerTrn synth(model.data(), static_cast<int>(model.size() * sizeof(float)));
    ASSERT_TRUE(synth.isBuilt());
    const std::vector<int> ids = repeatedIds(c, 12);
    const float scale = static_cast<float>(c.number("length_scale"));
    auto synthesize = [&](int window, SynthesisTrace& trace) {
      synth.setDecoderWindow(window);
      int length = -1;
      int16_t* samples =
          synth.inferIds(ids.data(), static_cast<int>(ids.size()), 0, scale, length, &trace);
      MatrixXf m = samples ? samplesAsMatrix(samples, length) : MatrixXf();
      freeSamples(samples);
      return m;
    };
    SynthesisTrace one_pass;
    const MatrixXf want = synthesize(-1, one_pass);
    ASSERT_GT(want.rows(), 0);
    for (int window : {3, 16, 0}) {
      SCOPED_TRACE(window);
      SynthesisTrace windowed;
      const MatrixXf got = synthesize(window, windowed);
      ASSERT_EQ(got.rows(), want.rows());
      EXPECT_LE((got - want).cwiseAbs().maxCoeff(), 1.0f);
      ref::expectClose(windowed.o, one_pass.o, 1e-6, c.name() + " decoder output");
    }
  }
}

// The flow run on overlapping windows of frames gives the rows of one pass:
// every kind, with windows far smaller than the flow's context and with the
// default size.
TEST_F(ReferencePipeline, FlowWindowsGiveTheFramesOfOnePass) {
  for (const ref::Case& c : ref::casesOf("pipeline")) {
    SCOPED_TRACE(c.name());
    std::vector<float> model = c.floats("model.bin");
    SynthesizerTrn synth(model.data(), static_cast<int>(model.size() * sizeof(float)));
    ASSERT_TRUE(synth.isBuilt());
    const std::vector<int> ids = repeatedIds(c, 12);
    const float scale = static_cast<float>(c.number("length_scale"));
    auto flowOutput = [&](int window) {
      synth.setFlowWindow(window);
      SynthesisTrace trace;
      int length = -1;
      freeSamples(
          synth.inferIds(ids.data(), static_cast<int>(ids.size()), 0, scale, length, &trace));
      return trace.z;
    };
    const MatrixXf want = flowOutput(-1);
    ASSERT_GT(want.rows(), 0);
    for (int window : {3, 16, 0}) {
      SCOPED_TRACE(window);
      const MatrixXf got = flowOutput(window);
      ASSERT_EQ(got.rows(), want.rows());
      ASSERT_EQ(got.cols(), want.cols());
      ref::expectClose(got, want, 1e-6, c.name() + " flow output");
    }
  }
}

// Releasing each stage's matrices once read changes no sample: a synthesis
// without a trace, with one that keeps the matrices and with one that keeps
// the timings alone give the same samples, and only the keeping trace holds
// the matrices.
TEST_F(ReferencePipeline, ReleasedStagesGiveTheSameSamples) {
  for (const ref::Case& c : ref::casesOf("pipeline")) {
    SCOPED_TRACE(c.name());
    std::vector<float> model = c.floats("model.bin");
    SynthesizerTrn synth(model.data(), static_cast<int>(model.size() * sizeof(float)));
    ASSERT_TRUE(synth.isBuilt());
    const std::vector<int> ids = c.ints("ids");
    const float scale = static_cast<float>(c.number("length_scale"));
    auto synthesize = [&](SynthesisTrace* trace) {
      int length = -1;
      int16_t* samples =
          synth.inferIds(ids.data(), static_cast<int>(ids.size()), 0, scale, length, trace);
      std::vector<int16_t> out(samples, samples + (samples ? length : 0));
      freeSamples(samples);
      return out;
    };
    const std::vector<int16_t> plain = synthesize(nullptr);
    ASSERT_FALSE(plain.empty());
    SynthesisTrace kept, timed;
    timed.keep_matrices = false;
    EXPECT_EQ(synthesize(&kept), plain);
    EXPECT_EQ(synthesize(&timed), plain);
    EXPECT_GT(kept.z.rows(), 0);
    EXPECT_GT(kept.o.size(), 0);
    EXPECT_EQ(timed.x.size() + timed.m_p.size() + timed.z_p.size() + timed.z.size() + timed.o.size(),
              0);
    EXPECT_GT(timed.w_ceil.rows(), 0);
  }
}

// Each top-level block of a written model, read from its start, leaves the
// cursor exactly at the end the writer recorded.
void expectBlockEnds(const ref::Case& c) {
  const std::vector<float> model = c.floats("model.bin");
  const int ms = static_cast<int>(model.at(0));
  const auto dp_type = static_cast<DurationPredictorType>(static_cast<int>(model.at(2)));
  const auto decoder_type = static_cast<DecoderType>(static_cast<int>(model.at(3)));
  for (const auto& range : c.lines("range")) {
    const std::string& block = range.at(0);
    const int start = std::stoi(range.at(1)), end = std::stoi(range.at(2));
    ModelReader in(model.data(), static_cast<int64_t>(model.size()), start);
    std::unique_ptr<Generator_base> decoder;
    std::unique_ptr<DurationPredictor_base> dp;
    if (block == "text_encoder") TextEncoder encoder(in);
    if (block == "flow") ResidualCouplingBlock flow(in, 1, ms);
    if (block == "decoder") decoder = buildDecoder(decoder_type, in, ms);
    if (block == "duration_predictor") dp = buildDurationPredictor(dp_type, in, ms);
    if (block == "header" || block == "speaker_table") continue;
    EXPECT_TRUE(in.ok()) << block << ": " << in.error();
    EXPECT_EQ(in.cursor(), end) << block;
  }
}

TEST_F(ReferencePipeline, EveryBlockEndsWhereTheWriterSays) {
  for (const ref::Case& c : ref::casesOf("pipeline")) {
    SCOPED_TRACE(c.name());
    expectBlockEnds(c);
  }
}

// Speaker ids outside the table select speaker 0, exactly.
TEST_F(ReferencePipeline, SpeakersOutsideTheTableAreSpeakerZero) {
  const ref::Case c(ref::casesRoot() + "/pipeline/fix_mbb_spk25");
  std::vector<float> model = c.floats("model.bin");
  SynthesizerTrn synth(model.data(), static_cast<int>(model.size() * sizeof(float)));
  ASSERT_TRUE(synth.isBuilt());
  const std::vector<int> ids = c.ints("ids");
  std::vector<std::vector<int16_t>> outputs;
  for (int speaker : {0, 25, -1, 24}) {
    int length = 0;
    int16_t* samples =
        synth.inferIds(ids.data(), static_cast<int>(ids.size()), speaker, 1.0f, length);
    ASSERT_NE(samples, nullptr);
    outputs.emplace_back(samples, samples + length);
    freeSamples(samples);
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
  EXPECT_NE(outputs[3], outputs[0]);
}

// Sample conversion: x 32737 in single precision, truncated toward zero,
// NaN to 0, saturated to the 16-bit range.
TEST_F(ReferencePipeline, SampleConversionSaturates) {
  const struct {
    float value;
    int16_t sample;
  } table[] = {{1.0f, 32737},
               {1.0009f, 32766},
               {1.001f, 32767},
               {2.0f, 32767},
               {-1.0f, -32737},
               {-2.0f, -32768},
               {0.5f, 16368},
               {-0.5f, -16368},
               {1e-5f, 0},
               {-1e-5f, 0},
               {std::nanf(""), 0},
               {std::numeric_limits<float>::infinity(), 32767},
               {-std::numeric_limits<float>::infinity(), -32768}};
  for (const auto& row : table) EXPECT_EQ(toSample(row.value), row.sample) << row.value;
}

// Every variant the writer breaks on purpose must leave the synthesizer
// unbuilt; the intact model it was made from builds.
TEST_F(ReferencePipeline, MalformedModelsAreRefused) {
  const std::string root = ref::casesRoot() + "/malformed/";
  const std::vector<float> intact = ref::floatsOf(ref::readFile(root + "intact.bin"));
  {
    std::vector<float> copy = intact;
    SynthesizerTrn synth(copy.data(), static_cast<int>(copy.size() * sizeof(float)));
    ASSERT_TRUE(synth.isBuilt());
  }
  std::ifstream index(root + "index.txt");
  std::string line;
  int variants = 0;
  while (std::getline(index, line)) {
    std::istringstream words(line);
    std::string op;
    words >> op;
    std::vector<float> model;
    if (op == "cut") {
      size_t n = 0;
      words >> n;
      model.assign(intact.begin(), intact.begin() + std::min(n, intact.size()));
    } else if (op == "poke") {
      size_t at = 0;
      std::string value;
      words >> at >> value;
      model = intact;
      model.at(at) = value == "nan" ? std::nanf("") : std::stof(value);
    } else if (op == "file") {
      std::string file;
      words >> file;
      model = ref::floatsOf(ref::readFile(root + file));
    }
    SynthesizerTrn synth(model.data(), static_cast<int>(model.size() * sizeof(float)));
    EXPECT_FALSE(synth.isBuilt()) << "accepted: " << line;
    ++variants;
  }
  EXPECT_GT(variants, 100);
}

}  // namespace

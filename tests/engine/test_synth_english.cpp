// An English model end to end: symbol ids against the independent front end,
// the English length scale, and tts_cli writing speech.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "../common/model_file.h"
#include "SynthesizerTrn.h"
#include "utils.h"

namespace {

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class EnglishModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_ = new ModelFile(EN_MODEL);
    synth_ = new SynthesizerTrn(model_->data, model_->size);
  }
  static void TearDownTestSuite() {
    delete synth_;
    delete model_;
  }
  static ModelFile* model_;
  static SynthesizerTrn* synth_;
};

ModelFile* EnglishModel::model_ = nullptr;
SynthesizerTrn* EnglishModel::synth_ = nullptr;

TEST_F(EnglishModel, IdsMatchTheReferenceFrontEnd) {
  // Lexicon words, network-only words, short unknown words, punctuation,
  // digits and non-ASCII bytes.
  const std::vector<std::string> texts = {
      "I am 7.",
      "Hello, world!",
      "zyxwqvut",
      "qzx",
      "can't stop",
      "naïve café",
      "Room 101?",
      "",
      "  spaces\tand\nlines  ",
      "\xff\xfe broken \xe4",
  };
  std::string command = std::string(TTS_PYTHON) + " " + EN_REFERENCE + " --block " + EN_BLOCK;
  for (const std::string& t : texts) command += " " + shellQuote(t);
  std::istringstream lines(captureOutput(command));
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream in(line);
    std::vector<int> expected;
    int id;
    while (in >> id) expected.push_back(id);
    float scale = 1.0f;
    EXPECT_EQ(synth_->phoneIds(t, scale), expected);
  }
}

TEST_F(EnglishModel, LengthScaleIsTakenTimesPointEightyThreeInDouble) {
  const struct {
    float given;
    float expected;
  } cases[] = {{1.0f, static_cast<float>(1.0 * 0.83)},
               {1.1f, static_cast<float>(static_cast<double>(1.1f) * 0.83)}};
  for (const auto& c : cases) {
    float scale = c.given;
    synth_->phoneIds("", scale);  // also for a text with nothing to say
    EXPECT_EQ(scale, c.expected);
  }
}

TEST_F(EnglishModel, DurationsUseTheEnglishScale) {
  float scale = 1.0f;
  const std::vector<int> ids = synth_->phoneIds("Hello world.", scale);
  SynthesisTrace trace;
  int length = 0;
  int16_t* pcm =
      synth_->inferIds(ids.data(), static_cast<int>(ids.size()), 0, scale, length, &trace);
  ASSERT_NE(pcm, nullptr);
  EXPECT_GT(length, 0);
  for (Eigen::Index j = 0; j < trace.logw.rows(); ++j) {
    EXPECT_FLOAT_EQ(trace.w(j, 0), std::exp(trace.logw(j, 0)) * scale);
  }
  tts_free_data(pcm);
}

TEST_F(EnglishModel, CliSpeaksATextFile) {
  const std::string dir = ::testing::TempDir();
  const std::string text = dir + "english.txt";
  std::ofstream(text) << "\xEF\xBB\xBFThe quick brown fox.\nIt jumps 3 times!\n";
  const std::string wav = dir + "english.wav";
  const std::string out =
      captureOutput(std::string(TTS_CLI) + " " + text + " " + EN_MODEL + " " + wav);
  EXPECT_EQ(out, "Available speakers in the model are 1\n");
  std::ifstream in(wav, std::ios::binary | std::ios::ate);
  EXPECT_GT(static_cast<long>(in.tellg()), 44 + 2 * 1000);
}

// Durations of millions of frames for a short text, in a process whose
// memory is limited: an allocation fails inside synthesis. tts_cli reports
// it on standard output, exits with 1 and leaves no file, and the speakers
// line is out. (Standard error is left out: the sanitizer warns there.)
TEST_F(EnglishModel, CliReportsAFailedAllocationAndWritesNothing) {
  const std::string dir = ::testing::TempDir();
  const std::string text = dir + "english_short.txt";
  std::ofstream(text) << "Hello world.\n";
  const std::string wav = dir + "english_out_of_memory.wav";
  std::remove(wav.c_str());
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's shadow memory rules out an address-space limit; its
  // allocator refuses large blocks instead.
  const std::string limit =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:"
      "max_allocation_size_mb=64\" ";
#else
  // Under qemu-user the limit binds the emulator as well, which cannot then
  // reserve its translation buffer. The cross build's emulator sets
  // TTS_UNDER_QEMU_USER.
  if (std::getenv("TTS_UNDER_QEMU_USER") != nullptr) {
    GTEST_SKIP() << "an address-space limit also binds qemu-user";
  }
  const std::string limit = "ulimit -v 200000 && ";
#endif
  const std::string out = captureOutput(limit + "OMP_NUM_THREADS=1 " + TTS_CLI + " " +
                                        shellQuote(text) + " " + EN_LONG_DURATIONS_MODEL + " " +
                                        shellQuote(wav) + " 2>/dev/null; echo status $?");
  EXPECT_EQ(out,
            "Available speakers in the model are 1\nSynthesis failed for " + wav + "\nstatus 1\n");
  EXPECT_FALSE(std::ifstream(wav).good());
}

}  // namespace

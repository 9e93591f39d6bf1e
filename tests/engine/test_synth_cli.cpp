// tts_cli as a process: arguments, messages, exit status and the files it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/model_file.h"

namespace {

// One directory per process: ctest runs the cases in parallel.
const std::string kDir = ::testing::TempDir() + "tts_cli_test_" + std::to_string(getpid()) + "/";

struct CliRun {
  int status;
  std::string out;
};

CliRun runCli(const std::string& args) {
  const std::string command = std::string(TTS_CLI) + " " + args + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  CliRun r{-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe.get())) > 0) r.out.append(buf, n);
  const int raw = pclose(pipe.release());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}

class TtsCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::system(("rm -rf " + kDir + " && mkdir -p " + kDir).c_str());
    writeFile(kDir + "text.txt", "你好，世界。\n");
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + kDir).c_str()); }
  // Written at build time by the model writer.
  static std::string model(const std::string& preset) {
    return std::string(CLI_MODELS) + preset + ".bin";
  }
};

TEST_F(TtsCli, MissingArgumentsPrintUsageAndFail) {
  const CliRun r = runCli(kDir + "text.txt " + model("tiny-fix-hifigan"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
}

TEST_F(TtsCli, RefusesTextThatIsNotUtf8) {
  writeFile(kDir + "latin1.txt", "caf\xe9\n");
  const CliRun r = runCli(kDir + "latin1.txt " + model("tiny-fix-hifigan") + " " + kDir + "x.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed to open UTF-8 encoding file: " + kDir + "latin1.txt\n");
  EXPECT_FALSE(exists(kDir + "x.wav"));
}

TEST_F(TtsCli, MissingModelFails) {
  const CliRun r = runCli(kDir + "text.txt " + kDir + "no_such_model.bin " + kDir + "x.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(kDir + "x.wav"));
}

TEST_F(TtsCli, UnknownDecoderLeavesTheSynthesizerUnbuilt) {
  std::string bytes = readAll(model("tiny-fix-hifigan"));
  const float decoder_type = 7.0f;
  bytes.replace(12, 4, reinterpret_cast<const char*>(&decoder_type), 4);
  writeFile(kDir + "bad_decoder.bin", bytes);
  const CliRun r = runCli(kDir + "text.txt " + kDir + "bad_decoder.bin " + kDir + "bad.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "SynthesizerTrn: Unknown decoder \n");
  EXPECT_FALSE(exists(kDir + "bad.wav"));
}

TEST_F(TtsCli, ModelWithoutFrontEndWritesAnEmptyWav) {
  const std::string out = kDir + "empty.wav";
  const CliRun r = runCli(kDir + "text.txt " + model("tiny-fix-hifigan") + " " + out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Available speakers in the model are 1\n");
  const std::string wav = readAll(out);
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), 36u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1);
  EXPECT_EQ(le16(wav, 22), 1);
  EXPECT_EQ(le32(wav, 24), 16000u);
  EXPECT_EQ(le32(wav, 28), 32000u);
  EXPECT_EQ(le16(wav, 32), 2);
  EXPECT_EQ(le16(wav, 34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), 0u);
}

TEST_F(TtsCli, SpeakerCountDecidesTheFilesWritten) {
  // 20 speakers: one file at the path as given.
  const std::string single = kDir + "spk20.wav";
  CliRun r = runCli(kDir + "text.txt " + model("tiny-fix-hifigan-spk20") + " " + single);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Available speakers in the model are 20\n");
  EXPECT_TRUE(exists(single));
  EXPECT_FALSE(exists(single + "_10.wav"));

  // 25 speakers: speakers 10 to 19, named <path>_<speaker>.wav.
  const std::string prefix = kDir + "out.wav";
  r = runCli(kDir + "text.txt " + model("tiny-fix-hifigan-spk25") + " " + prefix);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string expected = "Available speakers in the model are 25\n";
  for (int s = 10; s < 20; ++s) {
    const std::string name = prefix + "_" + std::to_string(s) + ".wav";
    expected += name + " generated\n";
    EXPECT_TRUE(exists(name)) << name;
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_FALSE(exists(prefix));
  EXPECT_FALSE(exists(prefix + "_9.wav"));
  EXPECT_FALSE(exists(prefix + "_20.wav"));
}

TEST_F(TtsCli, OverlongSpeakerFileNameIsRefused) {
  const std::string long_dir = kDir + std::string(190, 'd');
  std::system(("mkdir -p " + long_dir).c_str());
  const CliRun r =
      runCli(kDir + "text.txt " + model("tiny-fix-hifigan-spk25") + " " + long_dir + "/o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Output name too long"), std::string::npos) << r.out;
}

TEST_F(TtsCli, UnwritableOutputFails) {
  const CliRun r =
      runCli(kDir + "text.txt " + model("tiny-fix-hifigan") + " " + kDir + "no_such_dir/x.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Failed to write"), std::string::npos) << r.out;
}

}  // namespace

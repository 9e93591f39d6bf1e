// One playback on ALSA's file device: what is read from the cache, what
// reaches the PCM, and the synthesis command on a miss.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "node_fixture.h"

namespace {

using tts_test::LogRecorder;
using tts_test::NodeHarness;
using tts_test::Status;
using tts_test::TempDir;
using namespace std::chrono_literals;

using tts_test::floatsOf;

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    tts::next_request_id = 0;
    setenv("FAKE_TTS_LOG", work.file("commands").c_str(), 1);
    setenv("FAKE_TTS_CACHE_DIR", cache.path().c_str(), 1);
  }
  void TearDown() override {
    harness.reset();
    unsetenv("FAKE_TTS_LOG");
    unsetenv("FAKE_TTS_CACHE_DIR");
  }

  // Starts the node on the file device; the start-up phrase is cached as one
  // empty row, so it writes nothing.
  void start(const std::string& command_kind, const std::vector<std::string>& extra = {}) {
    tts::next_request_id = 0;
    std::string error;
    ASSERT_TRUE(tts::writeCacheFile(cache.path(), "机器人启动", {{}}, error));
    std::vector<std::string> parameters = {
        "speaker_device_name:=" + tts_test::fileDevice(work.file("out.raw")),
        "wav_path:=" + cache.path()};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    harness = std::make_unique<NodeHarness>(
        parameters,
        tts_test::quietHooks(command_kind.empty() ? "/nonexistent/tool"
                                                  : tts_test::fakeCommand(command_kind)));
    ASSERT_TRUE(harness->status().waitFor({false, 0}, tts_test::kHangLimit));
    unlink(work.file("commands").c_str());
    log.clear();
  }

  // Speaks a text and waits for the end of its playback.
  int speak(const std::string& text) {
    const auto response = harness->request(text);
    EXPECT_FALSE(response->error);
    EXPECT_TRUE(harness->status().waitFor({false, response->id}, tts_test::kHangLimit)) << text;
    return response->id;
  }

  std::vector<float> played() {
    harness.reset();  // closes the PCM, which flushes the file
    return floatsOf(tts_test::readFile(work.file("out.raw")));
  }

  std::string commands() { return tts_test::readFile(work.file("commands")); }

  TempDir work;
  TempDir cache;
  LogRecorder log;
  std::unique_ptr<NodeHarness> harness;
};

TEST_F(Playback, CacheHitWritesEveryRowAsItIsInWholeFrames) {
  start("recording", {"speaker_channels:=2"});
  std::string error;
  ASSERT_TRUE(tts::writeCacheFile(cache.path(), "stereo", {{1, 2, 3, 4}, {5, 6, 7}}, error));
  const int id = speak("stereo");
  EXPECT_EQ(id, 1);
  EXPECT_TRUE(log.contains("filename is " + cache.file("stereo")));
  EXPECT_TRUE(log.contains("rows is 2, filename is " + cache.file("stereo")));
  EXPECT_TRUE(log.contains("Cache hit"));
  EXPECT_TRUE(log.contains("wav buffer: 2"));
  // Four samples are two frames; of three samples the last is not written.
  EXPECT_TRUE(log.contains("de_padded wav size: 4, snd_pcm_writei result: 2"));
  EXPECT_TRUE(log.contains("de_padded wav size: 3, snd_pcm_writei result: 1"));
  EXPECT_EQ(commands(), "");
  EXPECT_EQ(played(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Playback, CacheMissRunsTheCommandWithTheTextAndPlaysWhatItLeft) {
  start("recording");
  setenv("FAKE_TTS_SAMPLES", "300", 1);
  const std::string text = "a b; rm -rf $HOME `x` 'q' \"dq\"";
  speak(text);
  unsetenv("FAKE_TTS_SAMPLES");
  EXPECT_EQ(commands(), "[\"a b; rm -rf $HOME `x` 'q' \\\"dq\\\"\"]\n");
  const auto texts = log.texts();
  const auto at = [&](const std::string& line) {
    return std::find(texts.begin(), texts.end(), line) - texts.begin();
  };
  EXPECT_EQ(log.count("无法打开文件：" + cache.file(text)), 1);
  EXPECT_LT(at("无法打开文件：" + cache.file(text)), at("Cache missing, start predict"));
  EXPECT_LT(at("Cache missing, start predict"), at("rows is 1, filename is " + cache.file(text)));
  EXPECT_LT(at("rows is 1, filename is " + cache.file(text)), at("Cache missing, finish predict"));
  EXPECT_TRUE(log.contains("wav buffer: 1"));
  EXPECT_EQ(played(), std::vector<float>(300, 0.5f));
}

TEST_F(Playback, CommandThatFailsOrChattersStillEndsThePlayback) {
  start("failing");
  const int id = speak("nothing comes");
  EXPECT_EQ(harness->status().statuses(),
            (std::vector<Status>{{true, 0}, {false, 0}, {true, id}, {false, id}}));
  EXPECT_EQ(log.count("无法打开文件：" + cache.file("nothing comes")), 2);
  EXPECT_TRUE(log.contains("wav buffer: 0"));
  EXPECT_TRUE(log.contains("Cache missing, finish predict"));
  harness.reset();

  start("chatty");
  speak("lots of output");
  EXPECT_TRUE(log.contains("wav buffer: 1"));
}

TEST_F(Playback, UnusableCacheFilesCountAsMisses) {
  start("recording");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zero rows", std::string(8, '\0')},
      {"truncated", std::string("\x01\0\0\0\0\0\0\0\x10\0\0\0\0\0\0\0abc", 19)},
      {"empty", ""},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    tts_test::writeFile(cache.file(text), bytes);
    log.clear();
    speak(text);
    EXPECT_TRUE(log.contains("Cache missing, start predict"));
    EXPECT_TRUE(log.contains("wav buffer: 1"));  // the command's file replaced it
  }
  EXPECT_EQ(commands(), "[\"zero rows\"]\n[\"truncated\"]\n[\"empty\"]\n");
}

TEST_F(Playback, TextsWithParentComponentsAreNeverOpened) {
  start("failing");
  // A valid cache file that "../<name>" would reach.
  const std::string outside = "outside-" + std::to_string(getpid());
  std::string error;
  ASSERT_TRUE(tts::writeCacheFile(cache.path() + "/..", outside, {{1, 2, 3}}, error));
  for (const std::string& text : {"../" + outside, "sub/../../" + outside}) {
    SCOPED_TRACE(text);
    log.clear();
    // Refused at once: nothing is read, run or played.
    EXPECT_TRUE(harness->request(text)->error);
    EXPECT_FALSE(log.contains("filename is " + cache.file(text)));
  }
  unlink((cache.path() + "/../" + outside).c_str());
  EXPECT_EQ(commands(), "");
  EXPECT_TRUE(played().empty());
}

TEST_F(Playback, SubdirectoriesNulBytesAndOverlongTexts) {
  start("recording");
  std::string error;
  ASSERT_TRUE(tts::writeCacheFile(cache.path(), "greetings/hello", {{0.125f}}, error));
  speak("greetings/hello");
  EXPECT_TRUE(log.contains("Cache hit"));

  // A NUL byte would cut the name short and open another file ("greetings/hello").
  const std::string with_nul = std::string("greetings/hello\0tail", 20);
  log.clear();
  EXPECT_TRUE(harness->request(with_nul)->error);
  EXPECT_FALSE(log.contains("Cache hit"));

  // The command never ran for the one with a NUL.
  EXPECT_EQ(commands(), "");
  EXPECT_EQ(played(), std::vector<float>{0.125f});
}

// Texts whose name would share another text's cache file, or could never be
// created, are refused before anything is read or run.
TEST_F(Playback, TextsWithoutACacheFileOfTheirOwnAreRefusedAtOnce) {
  start("recording");
  auto cases = tts_test::textsWithoutACacheFileOfTheirOwn();
  cases.insert(cases.end(), {{"3/4/", "empty path component"},
                             {".", "\".\" path component"},
                             {std::string(400, 'x'), "path component of 400 bytes"}});
  for (const auto& text_and_message : tts_test::textsThatNameNoFileInTheCache())
    cases.push_back(text_and_message);
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    log.clear();
    const auto response = harness->request(text);
    EXPECT_TRUE(response->error);
    EXPECT_EQ(response->id, 0);
    int refusals = 0;
    for (const auto& line : log.lines())
      refusals += line.severity == rclcpp_standin::LOG_SEVERITY_ERROR &&
                  line.text.find(message) != std::string::npos;
    EXPECT_EQ(refusals, 1);
    EXPECT_FALSE(log.contains("filename is " + cache.file(text)));
  }
  EXPECT_EQ(commands(), "");
  // "3//4" did not leave its audio under the name of "3/4".
  speak("3/4");
  EXPECT_EQ(commands(), "[\"3/4\"]\n");
}

TEST_F(Playback, WavPathIsReadForEveryPlayback) {
  start("failing");
  TempDir other;
  std::string error;
  ASSERT_TRUE(tts::writeCacheFile(other.path(), "moved", {{0.5f, 0.5f}}, error));
  harness->node().set_parameter(rclcpp::Parameter("wav_path", other.path()));
  speak("moved");
  EXPECT_TRUE(log.contains("rows is 1, filename is " + other.file("moved")));
  EXPECT_EQ(played(), (std::vector<float>{0.5f, 0.5f}));
}

}  // namespace

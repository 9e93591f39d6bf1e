// tts_node as a process: requests on standard input, responses and status
// messages on standard output, the log on standard error, the exit status.
#include <gtest/gtest.h>

#include <regex>

#include "node_fixture.h"

namespace {

using tts_test::NodeProcess;
using tts_test::TempDir;
using namespace std::chrono_literals;

class NodeAsProcess : public ::testing::Test {
 protected:
  void SetUp() override { tts_test::usePrivatePulse(); }

  std::vector<std::string> pulseArgs() const {
    return {"--ros-args", "-p", "speaker_device_name:=pulse", "-p", "wav_path:=" + cache.path(),
            "-p", "speaker_frames:=2400"};
  }
  std::vector<std::string> fakeToolEnv() const {
    return {"PATH=" + tts_test::fakeCommandDir("recording") + ":" + getenv("PATH"),
            "FAKE_TTS_CACHE_DIR=" + cache.path(), "FAKE_TTS_LOG=" + cache.file("commands")};
  }

  TempDir cache;
};

TEST_F(NodeAsProcess, SpeaksCachedTextsAndACacheMissThroughTheCommandOnPath) {
  tts_test::writeCache(cache.path(), "hello", tts_test::rowsForSeconds(0.2, 24000));
  NodeProcess node(pulseArgs(), fakeToolEnv());
  // The start-up phrase has no cache file: the command makes it.
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", 10s)) << node.errors();

  node.writeLine("hello");
  ASSERT_TRUE(node.waitForOutput("[speak] response: {error: false, id: 1}\n", 5s)) << node.output();
  node.writeLine("");
  ASSERT_TRUE(node.waitForOutput("[speak] response: {error: true, id: 0}\n", 5s));
  node.writeLine("hello");  // a repeat within 3 seconds
  ASSERT_TRUE(node.waitForOutput("[speak] response: {error: false, id: 0}\n", 5s));
  node.writeLine("not cached; $(yet)");
  ASSERT_TRUE(node.waitForOutput("[speak] response: {error: false, id: 2}\n", 5s));
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 2}\n", 10s)) << node.errors();

  node.interrupt();
  EXPECT_EQ(node.wait(10s), 0);
  EXPECT_EQ(tts_test::readFile(cache.file("commands")),
            "[\"机器人启动\"]\n[\"not cached; $(yet)\"]\n");
  const std::string out = node.output();
  const std::vector<std::string> order = {
      "[speak_status] {speaking: true, id: 1}", "[speak_status] {speaking: false, id: 1}",
      "[speak_status] {speaking: true, id: 2}", "[speak_status] {speaking: false, id: 2}"};
  size_t at = 0;
  for (const auto& line : order) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line;
  }
  // ROS 2's console format on standard error.
  EXPECT_TRUE(std::regex_search(
      node.errors(), std::regex(R"(\[INFO\] \[[0-9]+\.[0-9]{9}\] \[tts\]: TTSControlBlock initialized\n)")));
  EXPECT_TRUE(std::regex_search(
      node.errors(), std::regex(R"(\[ERROR\] \[[0-9]+\.[0-9]{9}\] \[tts\]: Error: text is empty\n)")));
}

TEST_F(NodeAsProcess, KeepsSpinningAfterItsInputEnds) {
  tts_test::writeCache(cache.path(), "机器人启动", {0});
  NodeProcess node(pulseArgs(), fakeToolEnv());
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", 10s)) << node.errors();
  node.closeInput();
  EXPECT_EQ(node.wait(300ms), -1) << "the node stopped at the end of its input";
  node.interrupt();
  EXPECT_EQ(node.wait(10s), 0);
}

TEST_F(NodeAsProcess, StartupFailuresExitNonZero) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"wrong type", {"--ros-args", "-p", "speaker_device_name:=null", "-p", "speaker_rate:=fast"},
       "parameter 'speaker_rate' has invalid type"},
      {"negative rate", {"--ros-args", "-p", "speaker_device_name:=null", "-p", "speaker_rate:=-1"},
       "parameter out of range: speaker_rate"},
      {"huge frames",
       {"--ros-args", "-p", "speaker_device_name:=null", "-p", "speaker_channels:=4294967296"},
       "parameter out of range: speaker_channels"},
      {"unknown ROS argument", {"--ros-args", "--no-such-flag"}, "unknown ROS arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeProcess node(c.args);
    EXPECT_EQ(node.wait(10s), 1);
    node.closeInput();
    EXPECT_TRUE(node.waitForErrors(c.message, 2s)) << node.errors();
    const std::string errors = node.errors();
    int error_lines = 0;
    for (size_t at = errors.find("[ERROR]"); at != std::string::npos; at = errors.find("[ERROR]", at + 1)) {
      ++error_lines;
    }
    EXPECT_LE(error_lines, 1);
    EXPECT_EQ(errors.find("speak_service created"), std::string::npos);
  }
}

}  // namespace

// The outside synthesis command: one argument, no shell, output drained,
// child always reaped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "node_fixture.h"
#include "synthesis_command.h"

namespace {

using tts_test::TempDir;

class SynthesisCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("FAKE_TTS_LOG", dir.file("log").c_str(), 1);
    setenv("FAKE_TTS_CACHE_DIR", dir.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FAKE_TTS_LOG");
    unsetenv("FAKE_TTS_CACHE_DIR");
  }
  // No child of this process is left unreaped.
  static bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

  TempDir dir;
};

TEST_F(SynthesisCommand, TextReachesTheCommandAsOneUnchangedArgument) {
  const std::vector<std::string> texts = {
      "hello world", "a; touch injected", "$(touch injected) `touch injected`", "'q' \"dq\" \\ *",
      "  leading and trailing  ", "机器人 启动", "-n", "tab\there"};
  for (const auto& text : texts) {
    ASSERT_TRUE(tts::runSynthesisCommand(tts_test::fakeCommand("recording"), text));
  }
  std::string expected;
  for (const auto& text : texts) {
    expected += "[\"";
    for (char c : text) {
      if (c == '"' || c == '\\') expected += '\\';
      if (c == '\t') {
        expected += "\\t";
        continue;
      }
      expected += c;
    }
    expected += "\"]\n";
  }
  EXPECT_EQ(tts_test::readFile(dir.file("log")), expected);
  EXPECT_FALSE(tts_test::fileExists("injected"));
  EXPECT_FALSE(tts_test::fileExists(dir.file("injected")));
  EXPECT_TRUE(noChildLeft());
}

TEST_F(SynthesisCommand, CommandFoundThroughThePath) {
  const std::string old_path = getenv("PATH");
  setenv("PATH", (tts_test::fakeCommandDir("recording") + ":" + old_path).c_str(), 1);
  const bool started = tts::runSynthesisCommand("pellucor_tts_tool", "via path");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(started);
  EXPECT_EQ(tts_test::readFile(dir.file("log")), "[\"via path\"]\n");
  EXPECT_TRUE(tts_test::fileExists(dir.file("via path")));
}

TEST_F(SynthesisCommand, OutputLongerThanThePipeIsDrainedAndTheChildReaped) {
  ASSERT_TRUE(tts::runSynthesisCommand(tts_test::fakeCommand("chatty"), "long output"));
  EXPECT_TRUE(tts_test::fileExists(dir.file("long output")));
  EXPECT_TRUE(noChildLeft());
}

TEST_F(SynthesisCommand, FailuresReturnAndLeaveNoChild) {
  EXPECT_TRUE(tts::runSynthesisCommand(tts_test::fakeCommand("failing"), "x"));
  EXPECT_FALSE(tts::runSynthesisCommand("/nonexistent/pellucor_tts_tool", "x"));
  EXPECT_FALSE(tts::runSynthesisCommand("pellucor_tts_tool_that_does_not_exist", "x"));
  EXPECT_TRUE(noChildLeft());
}

}  // namespace

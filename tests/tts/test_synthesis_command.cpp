// The outside synthesis command: one argument, no shell, output drained,
// child always reaped, and stopped with its whole process group on request.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "node_fixture.h"
#include "synthesis_command.h"

namespace {

using tts_test::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SynthesisCommand : public ::testing::Test {
 protected:
  // Points the fake command's log and cache directory at this test's own temporary directory. The
  // tests then read dir.file("log") and look for files under dir.path().
  void SetUp() override {
    setenv("FAKE_TTS_LOG", dir.file("log").c_str(), 1);
    setenv("FAKE_TTS_CACHE_DIR", dir.path().c_str(), 1);
  }
  // Unsets both variables so a later test in the same process does not inherit this test's paths.
  void TearDown() override {
    unsetenv("FAKE_TTS_LOG");
    unsetenv("FAKE_TTS_CACHE_DIR");
  }
  // No child of this process is left unreaped.
  static bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }
  // Runs the command with a stop flag that is never set, so each call lasts until the command ends
  // by itself.
  bool run(const std::string& program, const std::string& text) {
    return tts::runSynthesisCommand(program, text, no_stop);
  }

  TempDir dir;
  const std::atomic<bool> no_stop{false};
};

TEST_F(SynthesisCommand, TextReachesTheCommandAsOneUnchangedArgument) {
  const std::vector<std::string> texts = {"hello world",
                                          "a; touch injected",
                                          "$(touch injected) `touch injected`",
                                          "'q' \"dq\" \\ *",
                                          "  leading and trailing  ",
                                          "机器人 启动",
                                          "-n",
                                          "tab\there"};
  // Each text is a separate call, so the log gets one line per text, in order.
  for (const auto& text : texts) {
    ASSERT_TRUE(run(tts_test::fakeCommand("recording"), text));
  }
  // Builds the log line the recording fake should write for each call: a one-element bracketed
  // list with the text quoted, '"' and '\' escaped and a tab written as \t. For example, tab\there
  // becomes ["tab\\there"] in the source literal, which is ["tab\there"] in the file.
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
  // A shell would have run the touch commands in the texts and created "injected" in the working
  // directory or the cache directory.
  EXPECT_FALSE(tts_test::fileExists("injected"));
  EXPECT_FALSE(tts_test::fileExists(dir.file("injected")));
  EXPECT_TRUE(noChildLeft());
}

TEST_F(SynthesisCommand, CommandFoundThroughThePath) {
  const std::string old_path = getenv("PATH");
  // Puts the fake command's directory first on PATH, so the bare program name can only resolve to
  // the fake.
  setenv("PATH", (tts_test::fakeCommandDir("recording") + ":" + old_path).c_str(), 1);
  const bool started = run("pellucor_tts_tool", "via path");
  // PATH is restored before any expectation is checked, so later tests see the original search
  // path.
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(started);
  EXPECT_EQ(tts_test::readFile(dir.file("log")), "[\"via path\"]\n");
  EXPECT_TRUE(tts_test::fileExists(dir.file("via path")));
}

// The "chatty" fake writes more than a pipe buffer holds. If its output were not read, it would
// block on write and never create the cache file checked below.
TEST_F(SynthesisCommand, OutputLongerThanThePipeIsDrainedAndTheChildReaped) {
  ASSERT_TRUE(run(tts_test::fakeCommand("chatty"), "long output"));
  EXPECT_TRUE(tts_test::fileExists(dir.file("long output")));
  EXPECT_TRUE(noChildLeft());
}

TEST_F(SynthesisCommand, FailuresReturnAndLeaveNoChild) {
  // qemu-user runs posix_spawn's vfork child as a plain fork: a failed exec
  // shows only as the child's status 127, and posix_spawn returns 0. The
  // cross build's emulator sets TTS_UNDER_QEMU_USER.
  if (getenv("TTS_UNDER_QEMU_USER") != nullptr) {
    GTEST_SKIP() << "posix_spawn cannot report a failed exec under qemu-user";
  }
  // A command that starts and then fails still returns true. The return value reports whether the
  // command could be started, not how it exited. A missing path and a name not found on PATH both
  // return false.
  EXPECT_TRUE(run(tts_test::fakeCommand("failing"), "x"));
  EXPECT_FALSE(run("/nonexistent/pellucor_tts_tool", "x"));
  EXPECT_FALSE(run("pellucor_tts_tool_that_does_not_exist", "x"));
  EXPECT_TRUE(noChildLeft());
}

TEST_F(SynthesisCommand, StopEndsTheCommandsWholeGroupAndReapsIt) {
  // A command that obeys SIGTERM ends at once; one that ignores it is
  // killed after the grace.
  for (const bool ignores_term : {false, true}) {
    SCOPED_TRACE(ignores_term ? "ignores SIGTERM" : "obeys SIGTERM");
    // Each case has its own pid file, so waitForPids in the second case cannot read the first
    // case's pids.
    const std::string pid_file = dir.file(ignores_term ? "pids-ignoring" : "pids-obeying");
    setenv("FAKE_TTS_PIDS", pid_file.c_str(), 1);
    if (ignores_term) setenv("FAKE_TTS_IGNORE_TERM", "1", 1);
    std::atomic<bool> stop{false};
    std::vector<pid_t> pids;
    Clock::time_point stopped_at;
    // Waits until the fake has written both pids, then requests the stop and notes when. `took`
    // therefore measures from the stop request to the return of runSynthesisCommand.
    std::thread stopper([&] {
      pids = tts_test::waitForPids(pid_file, tts_test::kHangLimit);
      stopped_at = Clock::now();
      stop = true;
    });
    EXPECT_TRUE(tts::runSynthesisCommand(tts_test::fakeCommand("slow"), "x", stop));
    const auto took = Clock::now() - stopped_at;
    stopper.join();
    unsetenv("FAKE_TTS_PIDS");
    unsetenv("FAKE_TTS_IGNORE_TERM");
    // The first pid is the command that was started, the second a helper it spawned into the same
    // process group.
    ASSERT_EQ(pids.size(), 2u);
    // The command itself is reaped; its helper dies from the group's signal.
    EXPECT_FALSE(tts_test::processRunning(pids[0]));
    EXPECT_TRUE(tts_test::waitUntilGone(pids[1], 1s));
    EXPECT_TRUE(noChildLeft());
    // The obeying command must end before the grace runs out. The ignoring one must survive at
    // least the grace, until SIGKILL, and end within one second after it.
    const auto grace = std::chrono::milliseconds(tts::kCommandTerminateGraceMs);
    if (ignores_term) {
      EXPECT_GE(took, grace);
      EXPECT_LT(took, grace + 1s);
    } else {
      EXPECT_LT(took, grace);
    }
  }
}

}  // namespace

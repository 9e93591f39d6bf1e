// tts_node as a process: requests on standard input, responses and status
// messages on standard output, the log on standard error, the exit status.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>

#include "node_fixture.h"

namespace {

using tts_test::NodeProcess;
using tts_test::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class NodeAsProcess : public ::testing::Test {
 protected:
  void SetUp() override { tts_test::usePrivatePulse(); }

  std::vector<std::string> pulseArgs() const {
    return {"--ros-args",
            "-p",
            "speaker_device_name:=pulse",
            "-p",
            "wav_path:=" + cache.path(),
            "-p",
            "speaker_frames:=2400"};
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
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
      << node.errors();

  node.writeLine("hello");
  ASSERT_TRUE(node.waitForOutput("[speak] response: {error: false, id: 1}\n", tts_test::kHangLimit)) << node.output();
  node.writeLine("");
  ASSERT_TRUE(node.waitForOutput("[speak] response: {error: true, id: 0}\n", tts_test::kHangLimit));
  node.writeLine("hello");  // a repeat within 3 seconds
  ASSERT_TRUE(node.waitForOutput("[speak] response: {error: false, id: 0}\n", tts_test::kHangLimit));
  node.writeLine("not cached; $(yet)");
  ASSERT_TRUE(node.waitForOutput("[speak] response: {error: false, id: 2}\n", tts_test::kHangLimit));
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 2}\n", tts_test::kHangLimit))
      << node.errors();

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
      node.errors(),
      std::regex(R"(\[INFO\] \[[0-9]+\.[0-9]{9}\] \[tts\]: TTSControlBlock initialized\n)")));
  EXPECT_TRUE(std::regex_search(
      node.errors(),
      std::regex(R"(\[ERROR\] \[[0-9]+\.[0-9]{9}\] \[tts\]: Error: text is empty\n)")));
}

TEST_F(NodeAsProcess, KeepsSpinningAfterItsInputEnds) {
  tts_test::writeCache(cache.path(), "机器人启动", {0});
  NodeProcess node(pulseArgs(), fakeToolEnv());
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
      << node.errors();
  node.closeInput();
  EXPECT_EQ(node.wait(300ms), -1) << "the node stopped at the end of its input";
  node.interrupt();
  EXPECT_EQ(node.wait(10s), 0);
}

TEST_F(NodeAsProcess, InterruptDuringTheDrainEndsTheNodeAtOnce) {
  // With the default period the start-up phrase is written at once and
  // plays out in the drain.
  tts_test::writeCache(cache.path(), "机器人启动", tts_test::rowsForSeconds(1.0, 24000));
  NodeProcess node(
      {"--ros-args", "-p", "speaker_device_name:=pulse", "-p", "wav_path:=" + cache.path()},
      fakeToolEnv());
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: true, id: 0}\n", tts_test::kHangLimit)) << node.errors();
  ASSERT_TRUE(node.waitForErrors("de_padded wav size: 2400, snd_pcm_writei result: 2400", tts_test::kHangLimit));
  std::this_thread::sleep_for(200ms);
  const auto before = Clock::now();
  node.interrupt();
  // The playback ends with its drain cut short (the process's own teardown,
  // slow under the sanitizers, is not timed).
  ASSERT_TRUE(node.waitForErrors("snd_pcm_drain result: ", tts_test::kHangLimit));
  const auto took = Clock::now() - before;
  EXPECT_LT(took, 200ms);
  printf("playback ended after SIGINT in the drain: %.1f ms\n",
         std::chrono::duration<double, std::milli>(took).count());
  EXPECT_EQ(node.wait(10s), 0);
  EXPECT_EQ(node.errors().find("snd_pcm_drain result: 0"), std::string::npos)
      << "the phrase was not cut short";
}

TEST_F(NodeAsProcess, StoppingDuringACacheMissStopsAndReapsTheCommand) {
  struct Case {
    int signal_number;
    bool command_ignores_term;
    // A newer request waits for the playback still synthesizing, so the
    // executor is held in that request when the signal comes.
    bool request_waiting;
  };
  // SIGHUP: the terminal the node ran in was closed.
  const std::vector<Case> cases = {{SIGINT, false, false}, {SIGTERM, false, false},
                                   {SIGTERM, true, false}, {SIGINT, false, true},
                                   {SIGTERM, true, true},  {SIGHUP, false, false},
                                   {SIGHUP, true, true}};
  for (const auto& c : cases) {
    const std::string name = std::string(strsignal(c.signal_number)) +
                             (c.command_ignores_term ? ", ignored" : "") +
                             (c.request_waiting ? ", a request waiting" : "");
    SCOPED_TRACE(name);
    const std::string pid_file = cache.file("pids-" + std::to_string(c.signal_number) +
                                            (c.command_ignores_term ? "-ignored" : "") +
                                            (c.request_waiting ? "-waiting" : ""));
    std::vector<std::string> env = {
        "PATH=" + tts_test::fakeCommandDir("slow") + ":" + getenv("PATH"),
        "FAKE_TTS_PIDS=" + pid_file};
    if (c.command_ignores_term) env.push_back("FAKE_TTS_IGNORE_TERM=1");
    // The start-up phrase is a cache miss.
    NodeProcess node(
        {"--ros-args", "-p", "speaker_device_name:=null", "-p", "wav_path:=" + cache.path()}, env);
    const auto pids = tts_test::waitForPids(pid_file, 60s);
    ASSERT_EQ(pids.size(), 2u) << node.errors();
    if (c.request_waiting) {
      node.writeLine("next");
      ASSERT_TRUE(node.waitForErrors("receive request next", 60s));
      ASSERT_TRUE(node.waitForErrors("the specified thread is alive", 60s));
    }
    const auto before = Clock::now();
    node.signal(c.signal_number);
    // The command's grace is 0.5 s; the slow command would run for 60 s.
    EXPECT_EQ(node.wait(20s), 0);
    printf("%s: the node ended %.0f ms after the signal\n", name.c_str(),
           std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    // Reaped by the node before it ended, helper included.
    EXPECT_FALSE(tts_test::processRunning(pids[0]));
    EXPECT_TRUE(tts_test::waitUntilGone(pids[1], 10s));
    EXPECT_EQ(node.errors().find("prepare pcm success"), std::string::npos)
        << "nothing is played after the stop";
    EXPECT_EQ(node.output().find("{speaking: true, id: 1}"), std::string::npos)
        << "the waiting request was played";
  }
}

TEST_F(NodeAsProcess, ASignalEndsTheStartupWhileTheDeviceCannotOpen) {
  TempDir no_server;
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    NodeProcess node(
        {"--ros-args", "-p", "speaker_device_name:=pulse", "-p", "wav_path:=" + cache.path()},
        {"PULSE_SERVER=unix:" + no_server.file("native")});
    ASSERT_TRUE(node.waitForErrors("Error: snd_pcm_open ", tts_test::kHangLimit)) << node.errors();
    const auto before = Clock::now();
    node.signal(signal_number);
    EXPECT_EQ(node.wait(tts_test::kHangLimit), 1);
    printf("%s during the retries: the node ended %.0f ms after it\n", strsignal(signal_number),
           std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    // The signal came in the first of five 5 s pauses, which gave way: the
    // retries were not made (only a machine that took 5 s to deliver it
    // would see a second attempt).
    const std::string errors = node.errors();
    int attempts = 0;
    for (size_t at = errors.find("Error: snd_pcm_open "); at != std::string::npos;
         at = errors.find("Error: snd_pcm_open ", at + 1)) {
      ++attempts;
    }
    EXPECT_LE(attempts, 2) << errors;
    EXPECT_NE(errors.find("initSpeaker failed"), std::string::npos);
    EXPECT_EQ(errors.find("speak_service created"), std::string::npos);
  }
}

// Refused before anything is read or run: no synthesis is spent on a file
// that could never be written or read.
TEST_F(NodeAsProcess, TextsWhoseCacheFileCannotExistAreRefusedWithoutACommand) {
  tts_test::writeCache(cache.path(), "机器人启动", {0});
  tts_test::writeCache(cache.path(), "hello", {2400});
  const auto conflicts = tts_test::textsInConflictWithTheCache();
  for (const auto& conflict : conflicts)
    tts_test::writeCache(cache.path(), conflict.cached, {2400});
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& conflict : conflicts) cases.emplace_back(conflict.text, conflict.message);
  for (const auto& [text, message] : tts_test::textsWithoutACacheFileOfTheirOwn()) {
    if (message.find("does not fit") != std::string::npos) cases.emplace_back(text, message);
  }
  ASSERT_EQ(cases.size(), conflicts.size() + 1);
  // Never opened, nor handed to the command.
  for (const auto& text_and_message : tts_test::textsThatNameNoFileInTheCache())
    cases.push_back(text_and_message);

  NodeProcess node(
      {"--ros-args", "-p", "speaker_device_name:=null", "-p", "wav_path:=" + cache.path()},
      fakeToolEnv());
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
      << node.errors();
  for (const auto& [text, message] : cases) node.writeLine(text);
  // Answered in order: once this is, every text before it was.
  node.writeLine("hello");
  ASSERT_TRUE(
      node.waitForOutput("[speak] response: {error: false, id: 1}\n", tts_test::kHangLimit));
  node.interrupt();
  EXPECT_EQ(node.wait(tts_test::kHangLimit), 0);

  const std::string errors = node.errors();
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const size_t at = errors.find(message);
    ASSERT_NE(at, std::string::npos) << errors;
    const size_t line = errors.rfind('\n', at) + 1;  // npos + 1 is 0
    EXPECT_EQ(errors.compare(line, 7, "[ERROR]"), 0);
  }
  const std::string out = node.output();
  int refused = 0;
  for (size_t at = out.find("{error: true, id: 0}"); at != std::string::npos;
       at = out.find("{error: true, id: 0}", at + 1)) {
    ++refused;
  }
  EXPECT_EQ(refused, static_cast<int>(cases.size()));
  EXPECT_FALSE(tts_test::fileExists(cache.file("commands"))) << "a command ran";
  EXPECT_EQ(errors.find("Cache missing"), std::string::npos);
}

// Started with SIGPIPE ignored (systemd's IgnoreSIGPIPE=yes) and a log
// nobody reads, each log line meets a broken pipe: none of them is the
// speaker's, and every row of the text is played.
TEST_F(NodeAsProcess, ALogThatNobodyReadsCutsNoText) {
  struct Case {
    const char* name;
    tts_test::NodeProcessOptions options;
  };
  tts_test::NodeProcessOptions unread;
  unread.broken_pipe_ignored = true;
  unread.errors_unread = true;
  const std::vector<Case> cases = {{"log read", {}}, {"log unread, SIGPIPE ignored", unread}};
  const std::vector<size_t> rows(5, 2400);
  tts_test::writeCache(cache.path(), "机器人启动", rows, 0.25f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string out = work.file("out.raw");
    NodeProcess node({"--ros-args", "-p", "speaker_device_name:=" + tts_test::fileDevice(out),
                      "-p", "wav_path:=" + cache.path()},
                     {}, c.options);
    ASSERT_TRUE(
        node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
        << node.errors();
    node.interrupt();
    EXPECT_EQ(node.wait(tts_test::kHangLimit), 0);
    const std::vector<float> heard = tts_test::floatsOf(tts_test::readFile(out));
    EXPECT_EQ(heard.size(), 5u * 2400) << node.errors();
    EXPECT_EQ(heard, std::vector<float>(5 * 2400, 0.25f));
  }
}

// The synthesis command starts with no signal blocked (the playback thread
// that runs it blocks SIGPIPE) and SIGPIPE at its default, also when the
// node runs with it ignored.
TEST_F(NodeAsProcess, TheCommandStartsWithNoSignalBlockedAndSigpipeAtItsDefault) {
  struct Case {
    const char* name;
    bool broken_pipe_ignored;
  };
  const std::vector<Case> cases = {{"SIGPIPE at its default", false},
                                   {"started with SIGPIPE ignored", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string signals = work.file("signals");
    tts_test::NodeProcessOptions options;
    options.broken_pipe_ignored = c.broken_pipe_ignored;
    // The start-up phrase is a cache miss.
    NodeProcess node(
        {"--ros-args", "-p", "speaker_device_name:=null", "-p", "wav_path:=" + cache.path()},
        {"PATH=" + tts_test::fakeCommandDir("signals") + ":" + getenv("PATH"),
         "FAKE_TTS_SIGNALS=" + signals},
        options);
    ASSERT_TRUE(
        node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
        << node.errors();
    node.interrupt();
    EXPECT_EQ(node.wait(tts_test::kHangLimit), 0);
    ASSERT_TRUE(tts_test::fileExists(signals)) << node.errors();
    std::smatch blocked, ignored;
    const std::string status = tts_test::readFile(signals);
    ASSERT_TRUE(std::regex_search(status, blocked, std::regex("SigBlk:\\s*([0-9a-f]+)")))
        << status;
    ASSERT_TRUE(std::regex_search(status, ignored, std::regex("SigIgn:\\s*([0-9a-f]+)")))
        << status;
    EXPECT_EQ(std::stoull(blocked[1].str(), nullptr, 16), 0u) << status;
    EXPECT_EQ(std::stoull(ignored[1].str(), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << status;
  }
}

TEST_F(NodeAsProcess, StartupFailuresExitNonZero) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"wrong type",
       {"--ros-args", "-p", "speaker_device_name:=null", "-p", "speaker_rate:=fast"},
       "parameter 'speaker_rate' has invalid type"},
      {"negative rate",
       {"--ros-args", "-p", "speaker_device_name:=null", "-p", "speaker_rate:=-1"},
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
    EXPECT_TRUE(node.waitForErrors(c.message, tts_test::kHangLimit)) << node.errors();
    const std::string errors = node.errors();
    int error_lines = 0;
    for (size_t at = errors.find("[ERROR]"); at != std::string::npos;
         at = errors.find("[ERROR]", at + 1)) {
      ++error_lines;
    }
    EXPECT_LE(error_lines, 1);
    EXPECT_EQ(errors.find("speak_service created"), std::string::npos);
  }
}

}  // namespace

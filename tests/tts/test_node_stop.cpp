// tts_node on devices that stop answering or whose output goes away: a
// sound server held with SIGSTOP (libpulse then waits 30 s for each answer),
// ALSA's file plugin on a FIFO that nobody reads (a write that blocks for
// good) or whose reader leaves. A signal must still end the node at once,
// and a broken output ends only the playback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "device_calls.h"
#include "exit_watchdog.h"
#include "node_fixture.h"

namespace {

using tts_test::NodeProcess;
using tts_test::PulseServer;
using tts_test::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A limit that only a node waiting for its device reaches: a signal ends a
// node within a second, whatever the device does.
constexpr auto kExitLimit = 10s;

std::string startOf(int id) {
  return "[speak_status] {speaking: true, id: " + std::to_string(id) + "}\n";
}
std::string endOf(int id) {
  return "[speak_status] {speaking: false, id: " + std::to_string(id) + "}\n";
}
std::string answerOf(int id) {
  return "[speak] response: {error: false, id: " + std::to_string(id) + "}\n";
}

class FaultyDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    tts_test::writeCache(cache.path(), "机器人启动", {0});
    // Far longer than any case takes to signal the node.
    tts_test::writeCache(cache.path(), "long", tts_test::rowsForSeconds(20.0, 24000));
    tts_test::writeCache(cache.path(), "short", {2400});
    tts_test::writeCache(cache.path(), "a", {2400});
  }
  void TearDown() override { tts_test::usePrivatePulse(); }

  std::vector<std::string> nodeArgs(const std::string& device) const {
    return {"--ros-args", "-p", "speaker_device_name:=" + device, "-p",
            "wav_path:=" + cache.path()};
  }

  // Signals the node and waits for its end; the time it took is printed.
  void expectEndWithin(NodeProcess& node, int signal_number, int status, const std::string& name) {
    const auto before = Clock::now();
    node.signal(signal_number);
    const int ended = node.wait(kExitLimit);
    const double took = std::chrono::duration<double>(Clock::now() - before).count();
    printf("%s, %s: %s %.3f s after the signal\n", name.c_str(), strsignal(signal_number),
           ended < 0 ? "still running" : "ended", took);
    EXPECT_EQ(ended, status) << node.errors();
  }

  // Starts the node on a server of its own, brings it into a phase with
  // `enter` and signals it; nothing may start once the stop was asked.
  void runPhase(bool held_at_start, const std::function<void(NodeProcess&, PulseServer&)>& enter,
                int signal_number, int status, const std::string& name) {
    TempDir server_dir;
    PulseServer server(server_dir.path() + "/pulse");
    tts_test::usePulseServerAt(server.dir());
    if (held_at_start) server.pause();
    NodeProcess node(nodeArgs("pulse"));
    if (!held_at_start) {
      ASSERT_TRUE(node.waitForOutput(endOf(0), tts_test::kHangLimit)) << node.errors();
    }
    enter(node, server);
    if (HasFatalFailure()) return;
    const size_t output_at_signal = node.output().size();
    expectEndWithin(node, signal_number, status, name);
    EXPECT_EQ(node.output().find("speaking: true", output_at_signal), std::string::npos)
        << node.output();
  }

  TempDir cache;
};

// Each phase on a sound server held with SIGSTOP, with each signal.
TEST_F(FaultyDevice, ASignalEndsTheNodeWhileTheSoundServerIsHeld) {
  struct Phase {
    const char* name;
    bool held_at_start;  // held before the node starts
    // Brings the node into the phase, the server held by then.
    std::function<void(NodeProcess&, PulseServer&)> enter;
    int status;
  };
  const std::vector<Phase> phases = {
      {"idle", false, [](NodeProcess&, PulseServer& server) { server.pause(); }, 0},
      {"a request waiting for a playback that waits for the server", false,
       [](NodeProcess& node, PulseServer& server) {
         server.pause();
         node.writeLine("long");
         ASSERT_TRUE(node.waitForOutput(answerOf(1), tts_test::kHangLimit));
         // Its playback has started (on a slow machine it may announce that
         // late, after the newer request below).
         ASSERT_TRUE(node.waitForOutput(startOf(1), tts_test::kHangLimit));
         const size_t from = node.errors().size();
         node.writeLine("short");
         ASSERT_TRUE(
             node.waitForErrors("the specified thread is alive", tts_test::kHangLimit, from));
       },
       0},
      {"playing", false,
       [](NodeProcess& node, PulseServer& server) {
         node.writeLine("long");
         ASSERT_TRUE(node.waitForErrors("snd_pcm_writei result: 2400", tts_test::kHangLimit));
         server.pause();
       },
       0},
      // The server restarted and held before the next text: the node opens
      // its device again while the server does not answer.
      {"opening the device again", false,
       [](NodeProcess& node, PulseServer& server) {
         server.kill();
         server.start();
         server.pause();
         node.writeLine("a");
         ASSERT_TRUE(node.waitForOutput(answerOf(1), tts_test::kHangLimit));
         node.writeLine("short");
         ASSERT_TRUE(node.waitForErrors("Reopen speaker: pulse", tts_test::kHangLimit));
       },
       0},
      // (A signal just before the open, on a slow machine, must end it too.)
      {"starting", true,
       [](NodeProcess& node, PulseServer&) {
         ASSERT_TRUE(node.waitForErrors("Try to load speaker: pulse", tts_test::kHangLimit));
         std::this_thread::sleep_for(300ms);
       },
       1},
  };
  for (const auto& phase : phases) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(phase.name) + ", " + strsignal(signal_number));
      runPhase(phase.held_at_start, phase.enter, signal_number, phase.status, phase.name);
      if (HasFatalFailure()) return;
    }
  }
}

// The synthesis command runs while the server is held and a newer request
// waits for it: the command is stopped and reaped, and the node ends.
TEST_F(FaultyDevice, ASignalStopsTheCommandWhileTheSoundServerIsHeld) {
  TempDir server_dir;
  PulseServer server(server_dir.path() + "/pulse");
  tts_test::usePulseServerAt(server.dir());
  const std::string pid_file = cache.file("pids");
  NodeProcess node(nodeArgs("pulse"),
                   {"PATH=" + tts_test::fakeCommandDir("slow") + ":" + getenv("PATH"),
                    "FAKE_TTS_PIDS=" + pid_file});
  ASSERT_TRUE(node.waitForOutput(endOf(0), tts_test::kHangLimit)) << node.errors();
  const auto cached = tts_test::listTree(cache.path());
  server.pause();
  node.writeLine("not cached");
  const auto pids = tts_test::waitForPids(pid_file, tts_test::kHangLimit);
  ASSERT_EQ(pids.size(), 2u) << node.errors();
  const size_t from = node.errors().size();
  node.writeLine("short");
  ASSERT_TRUE(node.waitForErrors("the specified thread is alive", tts_test::kHangLimit, from));
  expectEndWithin(node, SIGTERM, 0, "synthesizing, a request waiting");
  EXPECT_FALSE(tts_test::processRunning(pids[0]));
  EXPECT_TRUE(tts_test::waitUntilGone(pids[1], 10s));
  std::vector<std::string> now = tts_test::listTree(cache.path());
  now.erase(std::remove(now.begin(), now.end(), "pids"), now.end());
  EXPECT_EQ(now, cached);
}

// A FIFO as the file plugin's output, opened for reading by the test.
class FifoOutput {
 public:
  explicit FifoOutput(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Without blocking, so the node's open for writing finds a reader.
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) throw std::runtime_error("cannot open the FIFO");
  }
  ~FifoOutput() { closeReader(); }
  std::string device() const { return tts_test::fileDevice(path_); }
  // Waits until the pipe is full for the plugin's writes, which are no
  // larger than PIPE_BUF and so wait for that much room: the writer blocks.
  bool waitUntilFull(std::chrono::milliseconds limit) const {
    const int capacity = fcntl(reader_, F_GETPIPE_SZ);
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      int queued = 0;
      if (ioctl(reader_, FIONREAD, &queued) == 0 && queued > capacity - PIPE_BUF) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Reads what has come so far and goes away.
  size_t readAndLeave() {
    char buffer[4096];
    size_t total = 0;
    for (ssize_t got; (got = read(reader_, buffer, sizeof buffer)) > 0;) total += size_t(got);
    closeReader();
    return total;
  }

 private:
  void closeReader() {
    if (reader_ >= 0) close(reader_);
    reader_ = -1;
  }
  std::string path_;
  int reader_ = -1;
};

// A write that never returns: the pipe is full and nobody reads it.
TEST_F(FaultyDevice, ASignalEndsTheNodeWhoseOutputIsNeverRead) {
  FifoOutput fifo(cache.file("fifo"));
  NodeProcess node(nodeArgs(fifo.device()));
  ASSERT_TRUE(node.waitForOutput(endOf(0), tts_test::kHangLimit)) << node.errors();
  node.writeLine("long");
  ASSERT_TRUE(node.waitForOutput(answerOf(1), tts_test::kHangLimit));
  ASSERT_TRUE(fifo.waitUntilFull(tts_test::kHangLimit)) << node.errors();
  const size_t from = node.errors().size();
  node.writeLine("short");
  ASSERT_TRUE(node.waitForErrors("the specified thread is alive", tts_test::kHangLimit, from));
  const size_t output_at_signal = node.output().size();
  expectEndWithin(node, SIGTERM, 0, "writing to a pipe nobody reads");
  EXPECT_EQ(node.output().find("speaking: true", output_at_signal), std::string::npos);
}

// The output's reader leaves in the middle of a text: that playback fails
// and ends, and the node goes on serving.
TEST_F(FaultyDevice, AnOutputWhoseReaderLeavesEndsOnlyThePlayback) {
  FifoOutput fifo(cache.file("fifo"));
  NodeProcess node(nodeArgs(fifo.device()));
  ASSERT_TRUE(node.waitForOutput(endOf(0), tts_test::kHangLimit)) << node.errors();
  node.writeLine("long");
  ASSERT_TRUE(fifo.waitUntilFull(tts_test::kHangLimit)) << node.errors();
  printf("the reader read %zu bytes and left\n", fifo.readAndLeave());
  ASSERT_TRUE(node.waitForOutput(endOf(1), tts_test::kHangLimit))
      << "the playback did not end; the node ended with " << node.wait(0ms) << "\n"
      << node.errors();
  EXPECT_TRUE(node.errors().find("broken pipe") != std::string::npos) << node.errors();
  // Still serving: the next text is answered and ends as well.
  node.writeLine("short");
  ASSERT_TRUE(node.waitForOutput(endOf(2), tts_test::kHangLimit)) << node.errors();
  node.interrupt();
  EXPECT_EQ(node.wait(tts_test::kHangLimit), 0);
}

// The watchdog's exit keeps what the node printed: the speaker's parameters
// dump still in standard output's buffer (a file or a pipe) is not lost.
TEST(ExitWatchdog, EndsTheProcessWithWhatItPrintedFlushed) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes to this test's file
  TempDir dir;
  const std::string path = dir.file("stdout");
  EXPECT_EXIT(
      {
        if (!std::freopen(path.c_str(), "w", stdout)) _exit(2);
        std::fputs("ACCESS:  RW_INTERLEAVED\n", stdout);
        auto calls = std::make_shared<tts::DeviceCalls>();
        tts::DeviceCalls::Scope hanging(*calls);
        tts::ExitWatchdog watchdog(calls, 0ms);
        watchdog.arm([] { return 3; });
        while (true) pause();
      },
      ::testing::ExitedWithCode(3), "the speaker does not answer");
  EXPECT_EQ(tts_test::readFile(path), "ACCESS:  RW_INTERLEAVED\n");
}

}  // namespace

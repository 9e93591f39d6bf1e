// What reaches the sound server: tts_node plays rows of distinct constant
// values on the private PulseAudio server while the null sink's monitor is
// recorded, and every frame of every row must arrive.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>

#include "node_fixture.h"

extern char** environ;

namespace {

using tts_test::NodeProcess;
using tts_test::TempDir;
using namespace std::chrono_literals;

constexpr size_t kRowFrames = 2400;

struct Row {
  float value;
  size_t frames;
  bool operator==(const Row& other) const {
    return value == other.value && frames == other.frames;
  }
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{" << row.value << " x " << row.frames << "}";
}

// Records the null sink's monitor into a file, as raw float samples at the
// node's rate, from construction until stop().
class MonitorRecording {
 public:
  explicit MonitorRecording(const std::string& path) : path_(path) {
    std::vector<std::string> args = {"parec",         "-d",           "nullsink.monitor",
                                     "--format=float32le", "--rate=24000", "--channels=1",
                                     "--latency-msec=10",  path};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "parec", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~MonitorRecording() { stop(); }
  bool started() const { return pid_ > 0; }
  // The samples recorded so far.
  std::vector<float> samples() const { return tts_test::floatsOf(tts_test::readFile(path_)); }
  // Waits until the recording holds something: the monitor carries the idle
  // sink's silence too, so the stream is running then.
  bool waitUntilRunning(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (samples().empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::vector<float> stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return samples();
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// The recorded rows: runs of one value, silence left out. A row broken by a
// gap (the server ran dry meanwhile) counts as one.
std::vector<Row> rowsHeard(const std::vector<float>& samples) {
  std::vector<Row> rows;
  for (float sample : samples) {
    if (sample == 0.0f) continue;
    if (rows.empty() || rows.back().value != sample) rows.push_back({sample, 0});
    ++rows.back().frames;
  }
  return rows;
}

float rowValue(size_t index) { return 0.1f * static_cast<float>(1 + index % 9); }

struct CaptureCase {
  const char* name;
  bool low_latency;  // the tests' PULSE_LATENCY_MSEC=30, else the server's own
  size_t lead_in_frames;
  size_t rows;
};

// The start of a new stream is rendered over what the sink had already
// sent to its monitor, so the monitor misses up to a few hundred ms of the
// first row (aplay's as well as the node's). That row is a lead-in: it must
// be heard, but it is not counted.
void expectEveryRowAfterTheFirst(const std::vector<Row>& heard, const std::vector<Row>& played) {
  ASSERT_GE(played.size(), 2u);
  size_t first_counted = 0;
  while (first_counted < heard.size() && !(heard[first_counted].value == played[1].value))
    ++first_counted;
  ASSERT_LE(first_counted, 1u) << "nothing after the first row was heard";
  if (first_counted == 1) {
    EXPECT_EQ(heard[0].value, played[0].value);
    EXPECT_LE(heard[0].frames, played[0].frames);
  }
  const std::vector<Row> counted(heard.begin() + static_cast<long>(first_counted), heard.end());
  const std::vector<Row> expected(played.begin() + 1, played.end());
  EXPECT_EQ(counted, expected);
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    tts_test::usePrivatePulse();
    tts_test::writeCache(cache.path(), "机器人启动", {0});
  }
  void TearDown() override { tts_test::usePrivatePulse(); }

  std::vector<Row> cacheRows(const std::string& text, const CaptureCase& c) {
    std::vector<Row> played;
    if (c.lead_in_frames) played.push_back({-0.5f, c.lead_in_frames});
    for (size_t i = 0; i < c.rows; ++i) played.push_back({rowValue(i), kRowFrames});
    tts::AudioRows rows;
    for (const auto& row : played) rows.emplace_back(row.frames, row.value);
    std::string error;
    if (!tts::writeCacheFile(cache.path(), text, rows, error)) throw std::runtime_error(error);
    return played;
  }

  TempDir cache;
};

TEST_F(PulseCapture, EveryFrameOfEveryRowReachesTheServer) {
  // Default parameters, speaker_frames 19200 among them: a short text fits in
  // the buffer at once and plays out during the drain.
  const std::vector<CaptureCase> cases = {
      {"0.9 s text, 30 ms latency", true, 0, 9},
      {"0.9 s text, the server's latency", false, 0, 9},
      {"4 s text after a 1 s lead-in, the server's latency", false, 24000, 40},
  };
  constexpr int kRuns = 3;
  for (const auto& c : cases) {
    if (!c.low_latency) unsetenv("PULSE_LATENCY_MSEC");
    const std::vector<Row> played = cacheRows("rows", c);
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run + 1));
      // Full volume on the server's mixer (a mixer test may have left it
      // lower), so the samples arrive unchanged.
      NodeProcess node({"--ros-args", "-p", "speaker_device_name:=pulse", "-p",
                        "mixer_device_name:=pcmremap", "-p", "speaker_volume_percent:=100", "-p",
                        "wav_path:=" + cache.path()});
      ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", 60s))
          << node.errors();
      MonitorRecording recording(cache.file("monitor.raw"));
      ASSERT_TRUE(recording.started()) << "parec (pulseaudio-utils) is needed";
      // The monitor stream is running before the node writes.
      ASSERT_TRUE(recording.waitUntilRunning(60s));
      std::this_thread::sleep_for(200ms);
      node.writeLine("rows");
      ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 1}\n", 120s))
          << node.errors();
      // What the sink still renders after the end reaches the monitor soon:
      // once the last row is heard whole and silence follows, or after a
      // while when something was lost.
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < until) {
        const std::vector<float> so_far = recording.samples();
        const std::vector<Row> rows = rowsHeard(so_far);
        if (!rows.empty() && rows.back() == played.back() && so_far.back() == 0.0f) break;
        std::this_thread::sleep_for(100ms);
      }
      const std::vector<Row> heard = rowsHeard(recording.stop());
      node.interrupt();
      EXPECT_EQ(node.wait(60s), 0);
      expectEveryRowAfterTheFirst(heard, played);
    }
    tts_test::usePrivatePulse();
  }
}

}  // namespace

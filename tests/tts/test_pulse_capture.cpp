// What reaches the sound server: tts_node plays rows of distinct constant
// values on the private PulseAudio server while the null sink's monitor is
// recorded, and every frame of every row must arrive.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "node_fixture.h"

extern char** environ;

namespace {

using tts_test::NodeProcess;
using tts_test::PulseServer;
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

// Waits until the last row played has been heard whole and silence follows,
// or a while longer when something was lost: what the sink still renders
// after the playback ended reaches the monitor soon.
void waitForTheLastRow(const MonitorRecording& recording, const std::vector<Row>& played) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    const std::vector<float> so_far = recording.samples();
    const std::vector<Row> rows = rowsHeard(so_far);
    if (!rows.empty() && rows.back() == played.back() && so_far.back() == 0.0f) break;
    std::this_thread::sleep_for(100ms);
  }
}

// Waits until something was heard and the sink has gone quiet for half a
// second, or a while longer when nothing comes.
void waitForSilenceAfterSound(const MonitorRecording& recording) {
  constexpr size_t kQuietSamples = 12000;  // 0.5 s at 24 kHz
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    const std::vector<float> so_far = recording.samples();
    const auto last_sound =
        std::find_if(so_far.rbegin(), so_far.rend(), [](float sample) { return sample != 0.0f; });
    if (last_sound != so_far.rend() && last_sound - so_far.rbegin() >= long(kQuietSamples)) break;
    std::this_thread::sleep_for(100ms);
  }
}

// The level of what was heard: the median magnitude of the samples that are
// not silence; 0 when nothing was heard.
float levelHeard(const std::vector<float>& samples) {
  std::vector<float> sound;
  for (float sample : samples)
    if (std::fabs(sample) > 1e-5f) sound.push_back(std::fabs(sample));
  if (sound.empty()) return 0.0f;
  std::nth_element(sound.begin(), sound.begin() + long(sound.size() / 2), sound.end());
  return sound[sound.size() / 2];
}

// The results of the playbacks' drains, in order, as logged.
std::vector<std::string> drainResults(const std::string& log) {
  const std::string line = "snd_pcm_drain result: ";
  std::vector<std::string> results;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    const size_t start = at + line.size();
    results.push_back(log.substr(start, log.find('\n', start) - start));
  }
  return results;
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
      waitForTheLastRow(recording, played);
      const std::vector<Row> heard = rowsHeard(recording.stop());
      node.interrupt();
      EXPECT_EQ(node.wait(60s), 0);
      expectEveryRowAfterTheFirst(heard, played);
    }
    tts_test::usePrivatePulse();
  }
}

// The node outlives its sound server: killed during a playback and started
// again, the server hears the next text whole.
TEST_F(PulseCapture, SpeechComesBackAfterTheSoundServerRestarts) {
  TempDir server_dir;
  PulseServer server(server_dir.path() + "/pulse");
  tts_test::usePulseServerAt(server.dir());
  // Far longer than the test takes to kill the server once it plays.
  tts_test::writeCache(cache.path(), "long", tts_test::rowsForSeconds(20.0, 24000));
  tts_test::writeCache(cache.path(), "while it is gone", {kRowFrames});
  const std::vector<Row> played = cacheRows("rows", {"rows", true, 0, 9});
  // Default parameters, as the test above: the long text is still being
  // written when the server dies, its buffer holding 1.6 s of it.
  NodeProcess node(
      {"--ros-args", "-p", "speaker_device_name:=pulse", "-p", "wav_path:=" + cache.path()});
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
      << node.errors();

  node.writeLine("long");
  ASSERT_TRUE(node.waitForErrors("snd_pcm_writei result: 2400", tts_test::kHangLimit));
  server.kill();
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 1}\n", tts_test::kHangLimit))
      << node.errors();
  // While the server is missing, each playback's failure is logged.
  node.writeLine("while it is gone");
  ASSERT_TRUE(
      node.waitForOutput("[speak_status] {speaking: false, id: 2}\n", tts_test::kHangLimit));
  EXPECT_TRUE(node.waitForErrors("Error: no speaker is open", tts_test::kHangLimit));

  server.start();
  MonitorRecording recording(cache.file("monitor.raw"));
  ASSERT_TRUE(recording.started()) << "parec (pulseaudio-utils) is needed";
  ASSERT_TRUE(recording.waitUntilRunning(tts_test::kHangLimit));
  std::this_thread::sleep_for(200ms);
  node.writeLine("rows");
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 3}\n", tts_test::kHangLimit))
      << node.errors();
  waitForTheLastRow(recording, played);
  const std::vector<Row> heard = rowsHeard(recording.stop());
  node.interrupt();
  EXPECT_EQ(node.wait(tts_test::kHangLimit), 0);

  expectEveryRowAfterTheFirst(heard, played);
  size_t frames_heard = 0, frames_played = 0;
  for (const auto& row : heard) frames_heard += row.frames;
  for (const auto& row : played) frames_played += row.frames;
  printf("after the restart: %zu of %zu frames heard, the first row a lead-in\n", frames_heard,
         frames_played);
  // The start-up phrase and "rows" were played out; the long text was not.
  const std::vector<std::string> drains = drainResults(node.errors());
  ASSERT_EQ(drains.size(), 3u) << node.errors();
  printf("the drain of the playback the server's end cut: %s\n", drains[1].c_str());
  EXPECT_EQ(drains[0], "0");
  EXPECT_NE(drains[1], "0") << "the drain of the cut playback claimed it played";
  EXPECT_EQ(drains[2], "0");
}

// A sound server restarted while the node is idle: the next text finds the
// device gone, and the node opens it again and plays that text whole, at
// once (the user need not ask twice, and cannot: a repeat is a duplicate).
TEST_F(PulseCapture, TheFirstTextAfterARestartIsHeardWhole) {
  TempDir server_dir;
  PulseServer server(server_dir.path() + "/pulse");
  tts_test::usePulseServerAt(server.dir());
  struct Restart {
    const char* name;
    int signal_number;
  };
  const std::vector<Restart> restarts = {
      {"killed", SIGKILL}, {"ended", SIGTERM}, {"killed again", SIGKILL}, {"ended again", SIGTERM}};
  NodeProcess node(
      {"--ros-args", "-p", "speaker_device_name:=pulse", "-p", "wav_path:=" + cache.path()});
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
      << node.errors();
  int id = 0;
  for (const auto& restart : restarts) {
    SCOPED_TRACE(restart.name);
    const std::string text = std::string("after the server was ") + restart.name;
    const std::vector<Row> played = cacheRows(text, {"", true, 0, 9});
    server.kill(restart.signal_number);
    server.start();
    MonitorRecording recording(cache.file("monitor.raw"));
    ASSERT_TRUE(recording.started()) << "parec (pulseaudio-utils) is needed";
    ASSERT_TRUE(recording.waitUntilRunning(tts_test::kHangLimit));
    std::this_thread::sleep_for(200ms);
    node.writeLine(text);
    ++id;
    ASSERT_TRUE(node.waitForOutput(
        "[speak_status] {speaking: false, id: " + std::to_string(id) + "}\n", tts_test::kHangLimit))
        << node.errors();
    waitForTheLastRow(recording, played);
    const std::vector<Row> heard = rowsHeard(recording.stop());
    size_t frames_heard = 0;
    for (const auto& row : heard) frames_heard += row.frames;
    printf("server %s: %zu of %zu frames heard, the first row a lead-in\n", restart.name,
           frames_heard, played.size() * kRowFrames);
    expectEveryRowAfterTheFirst(heard, played);
  }
  node.interrupt();
  EXPECT_EQ(node.wait(tts_test::kHangLimit), 0);
}

// The volume set at start-up holds on a sound server started again, which
// starts at full volume: the node sets it again when it opens the device.
TEST_F(PulseCapture, TheVolumeHoldsAfterTheSoundServerRestarts) {
  TempDir server_dir;
  PulseServer server(server_dir.path() + "/pulse");
  tts_test::usePulseServerAt(server.dir());
  const std::vector<std::string> texts = {"before", "after", "again"};
  for (const auto& text : texts) {
    tts_test::writeCache(cache.path(), text, std::vector<size_t>(9, kRowFrames), 0.5f);
  }
  NodeProcess node({"--ros-args", "-p", "speaker_device_name:=pulse", "-p",
                    "mixer_device_name:=pcmremap", "-p", "speaker_volume_percent:=30", "-p",
                    "wav_path:=" + cache.path()});
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
      << node.errors();
  std::vector<float> levels;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == "after") {
      server.kill(SIGTERM);
      server.start();
    }
    MonitorRecording recording(cache.file("monitor-" + texts[i] + ".raw"));
    ASSERT_TRUE(recording.started()) << "parec (pulseaudio-utils) is needed";
    ASSERT_TRUE(recording.waitUntilRunning(tts_test::kHangLimit));
    std::this_thread::sleep_for(200ms);
    node.writeLine(texts[i]);
    ASSERT_TRUE(
        node.waitForOutput("[speak_status] {speaking: false, id: " + std::to_string(i + 1) + "}\n",
                           tts_test::kHangLimit))
        << node.errors();
    waitForSilenceAfterSound(recording);
    levels.push_back(levelHeard(recording.stop()));
    printf("%s the restart: a sample of 0.5 is heard as %.4f\n",
           texts[i] == "before" ? "before" : "after", levels.back());
  }
  node.interrupt();
  EXPECT_EQ(node.wait(tts_test::kHangLimit), 0);
  // PulseAudio's volume is cubic: 30 % scales the samples by 0.3^3.
  EXPECT_NEAR(levels[0], 0.5 * 0.027, 0.002);
  for (size_t i = 1; i < levels.size(); ++i) {
    EXPECT_NEAR(levels[i], levels[0], 0.1 * levels[0]) << texts[i];
  }
}

}  // namespace

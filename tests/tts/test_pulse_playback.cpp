// Playback on a device that plays in real time (PulseAudio's null sink
// through ALSA): interrupting a playback (also in its drain, against the null
// device too), the status order, a storm of requests and the granted
// hardware parameters.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "node_fixture.h"

namespace {

using tts_test::LogRecorder;
using tts_test::NodeHarness;
using tts_test::Status;
using tts_test::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 24000;

class PulsePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    tts_test::usePrivatePulse();
    tts::next_request_id = 0;
    setenv("FAKE_TTS_CACHE_DIR", cache.path().c_str(), 1);
    tts_test::writeCache(cache.path(), "机器人启动", {0});
  }
  void TearDown() override {
    harness.reset();
    unsetenv("FAKE_TTS_CACHE_DIR");
  }

  void start(const std::vector<std::string>& extra = {}, bool clear_log = true) {
    std::vector<std::string> parameters = {"speaker_device_name:=pulse",
                                           "wav_path:=" + cache.path(), "speaker_frames:=2400"};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    tts::next_request_id = 0;
    harness = std::make_unique<NodeHarness>(
        parameters, tts_test::quietHooks(tts_test::fakeCommand("recording")));
    ASSERT_TRUE(harness->status().waitFor({false, 0}, 60s));
    harness->status().clear();
    if (clear_log) log.clear();
  }

  void cacheSeconds(const std::string& text, double seconds) {
    tts_test::writeCache(cache.path(), text, tts_test::rowsForSeconds(seconds, kRate));
  }

  TempDir cache;
  LogRecorder log;
  std::unique_ptr<NodeHarness> harness;
};

TEST_F(PulsePlayback, NewerRequestInterruptsThePlaybackAndIsAnsweredAfterIt) {
  start();
  cacheSeconds("long", 3.0);
  cacheSeconds("short", 0.3);
  ASSERT_EQ(harness->request("long")->id, 1);
  ASSERT_TRUE(harness->status().waitFor({true, 1}, 60s));
  std::this_thread::sleep_for(300ms);
  log.clear();

  const auto before = Clock::now();
  const auto response = harness->request("short");
  const auto answered_after = Clock::now() - before;
  // The answer comes once the old playback has published its end.
  const auto at_answer = harness->status().statuses();
  ASSERT_GE(at_answer.size(), 2u);
  EXPECT_EQ(at_answer[1], (Status{false, 1}));
  EXPECT_EQ(response->id, 2);
  EXPECT_LT(answered_after, 1500ms) << "the 3 s playback was not cut short";
  ASSERT_TRUE(harness->status().waitFor({false, 2}, 60s));
  EXPECT_EQ(harness->status().statuses(),
            (std::vector<Status>{{true, 1}, {false, 1}, {true, 2}, {false, 2}}));
  EXPECT_TRUE(log.contains("the specified thread is alive"));
  int drops = 0, failed_writes = 0;
  for (const auto& line : log.texts()) {
    drops += line.rfind("do snd_pcm_drop, thread_handle_ is ", 0) == 0;
    failed_writes += line.find("snd_pcm_writei result: -") != std::string::npos;
  }
  EXPECT_EQ(drops, 1);
  EXPECT_GT(failed_writes, 0) << "the rows left after the drop fail to write";
  if (getenv("TTS_TEST_SHOW_LOG"))
    for (const auto& line : log.texts()) printf("LOG %s\n", line.c_str());
}

// With the default period a short text fits in the buffer at once, so its
// playback spends its time in the drain, and so does the start-up phrase. A
// newer request must interrupt it there, on every device, at once.
TEST_F(PulsePlayback, NewerRequestInterruptsTheDrainAtOnce) {
  struct Case {
    const char* device;
    bool startup_phrase;  // interrupt the start-up phrase, else a request
  };
  const std::vector<Case> cases = {
      {"pulse", false}, {"pulse", true}, {"null", false}, {"null", true}};
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.device) + (c.startup_phrase ? ", start-up phrase" : ", request");
    SCOPED_TRACE(name);
    if (c.startup_phrase) {
      cacheSeconds("机器人启动", 0.5);
    } else {
      tts_test::writeCache(cache.path(), "机器人启动", {0});
    }
    cacheSeconds("short", 0.5);
    cacheSeconds("next", 0.2);
    const std::vector<std::string> parameters = {std::string("speaker_device_name:=") + c.device,
                                                 "wav_path:=" + cache.path()};
    tts::next_request_id = 0;
    harness = std::make_unique<NodeHarness>(
        parameters, tts_test::quietHooks(tts_test::fakeCommand("recording")));
    int playing = 0;
    if (!c.startup_phrase) {
      ASSERT_TRUE(harness->status().waitFor({false, 0}, 60s));
      harness->status().clear();
      playing = harness->request("short")->id;
    }
    ASSERT_TRUE(harness->status().waitFor({true, playing}, 60s));
    // All rows are written by now: the playback waits for the card.
    std::this_thread::sleep_for(100ms);
    // Null plays at once; on the sound server the playback is still on.
    if (std::string(c.device) == "pulse") {
      EXPECT_FALSE(harness->status().waitFor({false, playing}, 0ms));
    }

    const auto before = Clock::now();
    const int next = harness->request("next")->id;
    ASSERT_TRUE(harness->status().waitFor({true, next}, 60s));
    const auto latency = Clock::now() - before;
    EXPECT_LT(latency, 200ms);
    printf("%s: interrupt latency %.1f ms\n", name.c_str(),
           std::chrono::duration<double, std::milli>(latency).count());
    ASSERT_TRUE(harness->status().waitFor({false, next}, 60s));
    EXPECT_EQ(
        harness->status().statuses(),
        (std::vector<Status>{{true, playing}, {false, playing}, {true, next}, {false, next}}));
    ASSERT_TRUE(harness->status().waitFor({false, next}, 60s));
    harness.reset();
  }
}

TEST_F(PulsePlayback, PlaybackTakesItsTimeOnARealTimeDevice) {
  start();
  cacheSeconds("one second", 1.0);
  const auto before = Clock::now();
  const int id = harness->request("one second")->id;
  ASSERT_TRUE(harness->status().waitFor({false, id}, 60s));
  // The sound server takes up to a buffer ahead of time (two periods of 0.1 s
  // here, and some latency of its own); the rest plays in real time.
  EXPECT_GE(Clock::now() - before, 600ms);
  EXPECT_TRUE(log.contains("snd_pcm_drain result: 0"));
  // Every row is written whole, whatever room the server grants at a time
  // and however often it runs dry.
  int whole_rows = 0;
  for (const auto& line : log.texts())
    whole_rows += line == "de_padded wav size: 2400, snd_pcm_writei result: 2400";
  EXPECT_EQ(whole_rows, 10);
}

TEST_F(PulsePlayback, PlaybackStillSynthesizingIsNotCutShort) {
  start();
  setenv("FAKE_TTS_SAMPLES", "7200", 1);
  cacheSeconds("next", 0.1);
  // The old thread is still running the command when the newer request
  // drops the PCM: there is nothing to drop, and it plays in full.
  ASSERT_EQ(harness->request("not cached yet")->id, 1);
  ASSERT_EQ(harness->request("next")->id, 2);
  unsetenv("FAKE_TTS_SAMPLES");
  ASSERT_TRUE(harness->status().waitFor({false, 2}, 60s));
  EXPECT_EQ(harness->status().statuses(),
            (std::vector<Status>{{true, 1}, {false, 1}, {true, 2}, {false, 2}}));
  EXPECT_TRUE(log.contains("de_padded wav size: 7200, snd_pcm_writei result: 7200"));
}

TEST_F(PulsePlayback, StormOfRequestsWhileAudioPlays) {
  start();
  const int kRequests = getenv("TTS_STORM_REQUESTS") ? atoi(getenv("TTS_STORM_REQUESTS")) : 200;
  // A second of audio is ten rows, more than the PCM buffer holds, so the
  // writes block and the next request interrupts them.
  for (int i = 0; i < kRequests; ++i) cacheSeconds("storm " + std::to_string(i), 1.0);
  std::vector<int> ids;
  for (int i = 0; i < kRequests; ++i) {
    const auto response = harness->request("storm " + std::to_string(i));
    ASSERT_FALSE(response->error);
    ids.push_back(response->id);
    // The next request follows once this playback has begun writing, so it
    // lands in the writes (a playback that has not yet prepared the PCM is
    // not cut short and would play in full).
    ASSERT_TRUE(harness->status().waitFor({true, response->id}, 60s));
    std::this_thread::sleep_for(30ms);
  }
  // A limit only a hang reaches: a loaded machine or the emulator may take
  // many times the last playback's second of audio.
  ASSERT_TRUE(harness->status().waitFor({false, ids.back()}, 120s));
  const auto statuses = harness->status().statuses();
  ASSERT_EQ(statuses.size(), 2u * kRequests);
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(ids[i], i + 1);
    ASSERT_EQ(statuses[2 * i], (Status{true, ids[i]})) << i;
    ASSERT_EQ(statuses[2 * i + 1], (Status{false, ids[i]})) << i;
  }
  // Still answering, and a playback after the storm runs to its end.
  cacheSeconds("after the storm", 0.2);
  const int after = harness->request("after the storm")->id;
  EXPECT_EQ(after, kRequests + 1);
  ASSERT_TRUE(harness->status().waitFor({false, after}, 60s));
  EXPECT_TRUE(log.contains("de_padded wav size: 2400, snd_pcm_writei result: 2400"));
}

TEST_F(PulsePlayback, GrantedRateAndPeriodAreKept) {
  start({"speaker_rate:=44100", "speaker_frames:=1000"});
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  ASSERT_EQ(snd_pcm_hw_params_current(harness->block().pcm(), params), 0);
  unsigned rate = 0;
  snd_pcm_uframes_t period = 0;
  int dir = 0;
  ASSERT_EQ(snd_pcm_hw_params_get_rate(params, &rate, &dir), 0);
  ASSERT_EQ(snd_pcm_hw_params_get_period_size(params, &period, &dir), 0);
  EXPECT_EQ(harness->block().rate(), rate);
  EXPECT_EQ(harness->block().frames(), period);
  snd_pcm_uframes_t buffer = 0;
  ASSERT_EQ(snd_pcm_hw_params_get_buffer_size(params, &buffer), 0);
  EXPECT_GE(buffer, period);
}

TEST_F(PulsePlayback, MixerWithoutPcmElementDoesNotStopTheStartup) {
  // The plain pulse control has "Master" but no "PCM".
  start({"mixer_device_name:=pulse"});
  EXPECT_EQ(harness->block().setVolume("pulse", 50), -ENOENT);
  EXPECT_TRUE(log.contains("Error: snd_mixer_find_selem"));
  cacheSeconds("still speaks", 0.1);
  const int id = harness->request("still speaks")->id;
  EXPECT_TRUE(harness->status().waitFor({false, id}, 60s));
}

}  // namespace

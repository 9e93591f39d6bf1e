// Faults of the world around the node, made on purpose: this binary defines
// its own snd_pcm_open, snd_pcm_writei, snd_pcm_prepare and clock_gettime,
// which the node's code (linked in statically) calls instead of the system's.
// Each passes through to the real one until a test arms it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "node_fixture.h"

namespace {

using tts_test::LogRecorder;
using tts_test::NodeHarness;
using tts_test::TempDir;
using namespace std::chrono_literals;

template <typename Function>
Function* real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// An underrun during the writes whose restart is held until a newer request
// has asked the playback to stop: the window in which a restart could undo
// the stop.
struct HeldRestart {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  int writes_before_underrun = 0;
  bool underrun_reported = false;
  bool restart_held = false;
  bool stop_asked = false;
};
HeldRestart held;

// Seconds added to the wall clock.
std::atomic<long> wall_clock_offset{0};

// A speaker unplugged: opens, prepares and writes fail as on a USB device
// that is gone.
std::atomic<bool> unplugged{false};
// Prepares still to fail as on a device that is gone (a sound server that
// restarted while the node was idle).
std::atomic<int> failing_prepares{0};
// Opens still to fail as while a sound server is not back yet.
std::atomic<int> failing_opens{0};

}  // namespace

extern "C" {

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  if (unplugged) return -ENODEV;
  if (failing_opens > 0) {
    --failing_opens;
    return -ENODEV;
  }
  return real<int(snd_pcm_t**, const char*, snd_pcm_stream_t, int)>("snd_pcm_open")(pcm, name,
                                                                                    stream, mode);
}

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size) {
  if (unplugged) return -ENODEV;
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    if (held.armed && !held.underrun_reported && held.writes_before_underrun-- == 0) {
      held.underrun_reported = true;
      return -EPIPE;
    }
  }
  return real<snd_pcm_sframes_t(snd_pcm_t*, const void*, snd_pcm_uframes_t)>("snd_pcm_writei")(
      pcm, buffer, size);
}

int snd_pcm_prepare(snd_pcm_t* pcm) {
  if (unplugged) return -ENODEV;
  if (failing_prepares > 0) {
    --failing_prepares;
    return -ENODEV;
  }
  {
    std::unique_lock<std::mutex> lock(held.mutex);
    if (held.armed && held.underrun_reported && !held.restart_held) {
      held.restart_held = true;
      held.changed.notify_all();
      held.changed.wait_for(lock, 60s, [] { return held.stop_asked; });
    }
  }
  return real<int(snd_pcm_t*)>("snd_pcm_prepare")(pcm);
}

int clock_gettime(clockid_t clock, struct timespec* time) {
  const int result = real<int(clockid_t, struct timespec*)>("clock_gettime")(clock, time);
  if (result == 0 && clock == CLOCK_REALTIME) time->tv_sec += wall_clock_offset.load();
  return result;
}

time_t time(time_t* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}

}  // extern "C"

namespace {

using tts_test::floatsOf;

class Interposed : public ::testing::Test {
 protected:
  void SetUp() override {
    tts::next_request_id = 0;
    tts_test::writeCache(cache.path(), "机器人启动", {0});
  }
  void TearDown() override {
    harness.reset();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.armed = held.underrun_reported = held.restart_held = held.stop_asked = false;
    wall_clock_offset = 0;
    unplugged = false;
    failing_prepares = 0;
    failing_opens = 0;
  }

  void start(const std::string& device) {
    harness = std::make_unique<NodeHarness>(
        std::vector<std::string>{"speaker_device_name:=" + device, "wav_path:=" + cache.path()},
        tts_test::quietHooks());
    ASSERT_TRUE(harness->status().waitFor({false, 0}, 60s));
    harness->status().clear();
  }

  TempDir work;
  TempDir cache;
  LogRecorder log;
  std::unique_ptr<NodeHarness> harness;
};

TEST_F(Interposed, DropMadeWhileAnUnderrunRestartsThePcmStaysMade) {
  const std::string out = work.file("out.raw");
  start(tts_test::fileDevice(out));
  tts_test::writeCache(cache.path(), "old", std::vector<size_t>(10, 100), 0.25f);
  tts_test::writeCache(cache.path(), "new", {100}, 0.75f);
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    held.armed = true;
    held.writes_before_underrun = 2;  // the third row's write
  }
  const int old_id = harness->request("old")->id;
  {
    std::unique_lock<std::mutex> lock(held.mutex);
    ASSERT_TRUE(held.changed.wait_for(lock, 60s, [] { return held.restart_held; }));
  }
  // The request asks for the stop while the old playback is about to restart
  // the PCM, and waits for it.
  log.clear();  // the request for "old" logged the same line
  const std::string asked = "do snd_pcm_drop, thread_handle_ is " +
                            std::to_string(static_cast<long>(harness->block().playbackThread()));
  auto newer = std::async(std::launch::async, [this] { return harness->request("new")->id; });
  if (!log.waitFor(asked, 60s)) tts_test::reportHang("the newer request did not ask", log);
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    held.stop_asked = true;
  }
  held.changed.notify_all();
  if (newer.wait_for(60s) != std::future_status::ready) {
    tts_test::reportHang("the newer request was not answered", log);
  }
  const int new_id = newer.get();
  ASSERT_TRUE(harness->status().waitFor({false, new_id}, 60s));
  EXPECT_EQ(harness->status().statuses(), (std::vector<tts_test::Status>{{true, old_id},
                                                                          {false, old_id},
                                                                          {true, new_id},
                                                                          {false, new_id}}));
  harness.reset();  // closes the PCM, which flushes the file
  std::vector<float> expected(200, 0.25f);
  expected.insert(expected.end(), 100, 0.75f);
  EXPECT_EQ(floatsOf(tts_test::readFile(out)), expected)
      << "the old text went on playing after the newer request's drop";
}

// A speaker unplugged during a playback and plugged back: the node opens it
// again before the next playback and plays there.
TEST_F(Interposed, SpeakerPluggedBackIsOpenedAgain) {
  const std::string out = work.file("out.raw");
  start(tts_test::fileDevice(out));
  tts_test::writeCache(cache.path(), "cut", {100}, 0.25f);
  tts_test::writeCache(cache.path(), "while it is gone", {100}, 0.5f);
  tts_test::writeCache(cache.path(), "back", {100}, 0.75f);
  unplugged = true;
  for (const std::string text : {"cut", "while it is gone"}) {
    ASSERT_TRUE(harness->status().waitFor({false, harness->request(text)->id}, 60s));
  }
  EXPECT_EQ(log.count("Error: the speaker failed (-19 No such device); it is opened again"), 1);
  // Once by the cut playback, once before the next.
  EXPECT_EQ(log.count("Error: snd_pcm_open -19"), 2);
  EXPECT_TRUE(log.contains("Error: no speaker is open, nothing is played"));
  EXPECT_EQ(harness->block().pcm(), nullptr);

  unplugged = false;
  ASSERT_TRUE(harness->status().waitFor({false, harness->request("back")->id}, 60s));
  EXPECT_TRUE(log.contains("pcm reopened: rate 24000 frames 19200"));
  harness.reset();  // closes the PCM, which flushes the file
  // The file device starts its file again when it is opened.
  EXPECT_EQ(floatsOf(tts_test::readFile(out)), std::vector<float>(100, 0.75f));
}

// A playback that finds its device gone (a sound server restarted while the
// node was idle) opens it again and plays the text from its start, once; an
// open that fails then plays nothing and says so.
TEST_F(Interposed, PlaybackThatFindsTheDeviceGonePlaysOnceMoreOnTheDeviceOpenedAgain) {
  struct Case {
    const char* name;
    int failing_prepares;
    int failing_opens;
    bool reopened;
    std::vector<float> heard;  // by the device opened last
  };
  const std::vector<Case> cases = {
      {"gone at the first prepare", 1, 0, true, std::vector<float>(100, 0.25f)},
      {"gone again once opened again", 2, 0, false, {}},
      {"not back when opened again", 1, 1, false, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string out = work.file("out-" + std::to_string(i) + ".raw");
    const std::string device = tts_test::fileDevice(out);
    tts::next_request_id = 0;
    start(device);
    tts_test::writeCache(cache.path(), "text", {100}, 0.25f);
    log.clear();
    failing_prepares = c.failing_prepares;
    failing_opens = c.failing_opens;
    const int id = harness->request("text")->id;
    ASSERT_TRUE(harness->status().waitFor({false, id}, 60s));
    EXPECT_EQ(log.count("Reopen speaker: " + device), 1);
    EXPECT_EQ(log.count("Error: snd_pcm_open -19"), c.failing_opens);
    EXPECT_EQ(log.count("The speaker is opened again and the text played from its start"),
              c.reopened ? 1 : 0);
    EXPECT_EQ(log.count("Error: no speaker is open, nothing is played"), c.reopened ? 0 : 1);
    EXPECT_EQ(harness->block().pcm() != nullptr, c.reopened);
    EXPECT_EQ(harness->status().statuses(),
              (std::vector<tts_test::Status>{{true, id}, {false, id}}));
    harness.reset();  // closes the PCM, which flushes the file
    EXPECT_EQ(floatsOf(tts_test::readFile(out)), c.heard);
  }
}

TEST_F(Interposed, RepeatWindowIgnoresTheWallClockSteppingBack) {
  start("null");
  tts_test::writeCache(cache.path(), "hello", {10});
  const auto accepted = std::chrono::steady_clock::now();
  const int first = harness->request("hello")->id;
  ASSERT_TRUE(harness->status().waitFor({false, first}, 60s));
  // An hour back, as NTP or a device without a real-time clock may set it.
  wall_clock_offset = -3600;
  const int repeated = harness->request("hello")->id;
  // (A machine too slow to ask again within the window tells nothing here.)
  if (std::chrono::steady_clock::now() - accepted < 2s) {
    EXPECT_EQ(repeated, 0) << "a repeat";
  }
  // The window is whole seconds: 4 or more after the acceptance is new.
  std::this_thread::sleep_for(4100ms);
  const int again = harness->request("hello")->id;
  EXPECT_EQ(again, first + 1) << "still taken for a repeat after the clock stepped back";
  EXPECT_TRUE(harness->status().waitFor({false, again}, 60s));
}

}  // namespace

// Answering requests: repeats within 3 seconds, empty texts, request ids and
// their wrap, and a playback thread that cannot start. The clock is injected.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "node_fixture.h"

namespace {

using tts_test::LogRecorder;
using tts_test::NodeHarness;
using tts_test::Status;
using tts_test::TempDir;
using namespace std::chrono_literals;

// Requests go through a node whose clock and thread start are injected, so the test times repeats
// itself and can force pthread_create to fail.
class Requests : public ::testing::Test {
 protected:
  // The clock starts at 1000, which is when the start-up phrase is accepted. The three texts are
  // cached with one zero row each.
  void SetUp() override {
    tts::next_request_id = 0;
    clock = 1000;
    std::string error;
    ASSERT_TRUE(tts::writeCacheFile(cache.path(), "机器人启动", {{0, 0}}, error));
    ASSERT_TRUE(tts::writeCacheFile(cache.path(), "hello", {{0, 0}}, error));
    ASSERT_TRUE(tts::writeCacheFile(cache.path(), "world", {{0, 0}}, error));
  }

  void start(const std::string& command = "/nonexistent/pellucor_tts_tool") {
    tts::TTSHooks hooks = tts_test::quietHooks(command);
    // The clock is atomic because a request made through std::async reads it while the test thread
    // moves it.
    hooks.now = [this] { return clock.load(); };
    hooks.start_thread = [this](pthread_t* thread, void* (*routine)(void*), void* arg) {
      // Returns EAGAIN, an error pthread_create itself can return, without creating a thread.
      if (fail_thread_start) return EAGAIN;
      return pthread_create(thread, nullptr, routine, arg);
    };
    harness = std::make_unique<NodeHarness>(
        std::vector<std::string>{"speaker_device_name:=null", "wav_path:=" + cache.path()}, hooks);
  }

  struct Answer {
    bool result;
    bool error;
    int id;
    bool operator==(const Answer& o) const {
      return result == o.result && error == o.error && id == o.id;
    }
  };

  // Combines the response fields with the service result flag, which harness->request writes
  // through the pointer.
  Answer ask(const std::string& text) {
    bool result = false;
    const auto response = harness->request(text, &result);
    return {result, response->error, response->id};
  }

  TempDir cache;
  LogRecorder log;
  std::atomic<time_t> clock{0};
  bool fail_thread_start = false;
  std::unique_ptr<NodeHarness> harness;
};

TEST_F(Requests, RepeatWindowIsThreeWholeSecondsFromTheAcceptedRequest) {
  start();
  struct Step {
    time_t at;
    const char* text;
    Answer answer;
  };
  // Ids continue from the start-up phrase (0); a repeat is answered 0, 0.
  const std::vector<Step> steps = {
      {1000, "hello", {true, false, 1}}, {1001, "hello", {true, false, 0}},
      {1003, "hello", {true, false, 0}},  // a difference of 3 is a repeat
      {1004, "hello", {true, false, 2}},  // 4 is not, although 1003 was a repeat
      {1004, "world", {true, false, 3}},  // another text is never a repeat
      {1005, "hello", {true, false, 4}},  // the last accepted text is "world"
      {1005, "hello", {true, false, 0}},
  };
  // At 1000 "hello" is accepted as id 1. At 1001 and 1003 it is 1 and 3 s after that, so both are
  // repeats. At 1004 it is 4 s after the last accepted "hello", so it gets id 2. "world" takes id
  // 3, after which "hello" at 1005 is new (id 4) and its second ask is a repeat.
  for (const auto& step : steps) {
    clock = step.at;
    EXPECT_EQ(ask(step.text), step.answer) << step.text << " at " << step.at;
  }
  // There is one duplicate line for each answer with id 0 above.
  EXPECT_EQ(log.count("duplicate"), 3);
}

TEST_F(Requests, RepeatWindowStartsWhenTheRequestIsAccepted) {
  // "slow" is synthesized until the test releases it; "quick" waits for it.
  setenv("FAKE_TTS_RELEASE", cache.file("release").c_str(), 1);
  setenv("FAKE_TTS_CACHE_DIR", cache.path().c_str(), 1);
  start(tts_test::fakeCommand("held"));
  ASSERT_TRUE(harness->status().waitFor({false, 0}, tts_test::kHangLimit));
  std::string error;
  ASSERT_TRUE(tts::writeCacheFile(cache.path(), "quick", {{0, 0}}, error));
  EXPECT_EQ(ask("slow").id, 1);
  // Waits until "slow" is inside the command, so "quick" reaches the join while the command still
  // runs.
  ASSERT_TRUE(log.waitFor("Cache missing, start predict", tts_test::kHangLimit));
  log.clear();
  auto quick = std::async(std::launch::async, [&] { return ask("quick"); });
  if (!log.waitFor("the specified thread is alive", 60s)) {
    tts_test::reportHang("\"quick\" did not reach the join", log);
  }
  // "quick" waits in the join while the clock moves on 5 s.
  clock = 1005;
  // Creating the release file lets the held command finish, which ends the join.
  tts_test::writeFile(cache.file("release"), "");
  if (quick.wait_for(120s) != std::future_status::ready) {
    tts_test::reportHang("\"quick\" was not answered after \"slow\" was released", log);
  }
  unsetenv("FAKE_TTS_RELEASE");
  unsetenv("FAKE_TTS_CACHE_DIR");
  // "quick" is accepted only after the join, at 1005.
  EXPECT_EQ(quick.get(), (Answer{true, false, 2}));
  // 7 s after it was asked for, 2 s after it was accepted: a repeat.
  clock = 1007;
  EXPECT_EQ(ask("quick"), (Answer{true, false, 0}));
  clock = 1009;
  // 1009 is 4 s after the acceptance at 1005, outside the window, so the request is accepted as id
  // 3.
  EXPECT_EQ(ask("quick"), (Answer{true, false, 3}));
}

TEST_F(Requests, RepeatingTheStartupPhraseWithinTheWindow) {
  start();
  // This is 3 s after the start-up phrase was accepted at 1000, so it is a repeat; the statuses
  // show only ids 0 and 1.
  clock = 1003;
  EXPECT_EQ(ask("机器人启动"), (Answer{true, false, 0}));
  EXPECT_EQ(ask("hello"), (Answer{true, false, 1}));
  ASSERT_TRUE(harness->status().waitFor({false, 1}, tts_test::kHangLimit));
  EXPECT_EQ(harness->status().statuses(),
            (std::vector<Status>{{true, 0}, {false, 0}, {true, 1}, {false, 1}}));
}

TEST_F(Requests, EmptyTextIsRefusedAndLeavesThePlaybackAlone) {
  start();
  ASSERT_TRUE(harness->status().waitFor({false, 0}, tts_test::kHangLimit));
  // Keeps the handle to show that refusing the text neither joins nor replaces the playback
  // thread.
  const pthread_t playing = harness->block().playbackThread();
  log.clear();
  EXPECT_EQ(ask(""), (Answer{false, true, 0}));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"receive request ", "Error: text is empty"}));
  EXPECT_EQ(log.countErrors(), 1);
  EXPECT_EQ(harness->block().playbackThread(), playing);
  // An empty text does not become the last text either.
  EXPECT_EQ(ask("hello"), (Answer{true, false, 1}));
}

TEST_F(Requests, IdsWrapAfterOneBillion) {
  start();
  // Ids continue from kMaxRequestId - 1 and reach 1000000000, then wrap to 0 and continue at 1.
  tts::next_request_id = tts::kMaxRequestId - 1;
  EXPECT_EQ(ask("hello").id, 999999999);
  EXPECT_EQ(ask("world").id, 1000000000);
  EXPECT_EQ(ask("hello").id, 0);
  EXPECT_EQ(ask("world").id, 1);
  ASSERT_TRUE(harness->status().waitFor({false, 1}, tts_test::kHangLimit));
}

TEST_F(Requests, PlaybackThreadThatCannotStart) {
  start();
  ASSERT_TRUE(harness->status().waitFor({false, 0}, tts_test::kHangLimit));
  log.clear();
  fail_thread_start = true;
  EXPECT_EQ(ask("hello"), (Answer{false, true, 0}));
  // The failed start leaves no thread handle behind and logs exactly one error.
  EXPECT_EQ(harness->block().playbackThread(), pthread_t(0));
  EXPECT_EQ(log.countErrors(), 1);
  fail_thread_start = false;
  log.clear();
  // No thread to stop, and the failed text is no repeat; the id is unused.
  EXPECT_EQ(ask("hello"), (Answer{true, false, 1}));
  EXPECT_TRUE(log.contains("pthread is not exist"));
  ASSERT_TRUE(harness->status().waitFor({false, 1}, tts_test::kHangLimit));
}

TEST_F(Requests, ExceptionInAPlaybackStaysInItsThread) {
  start();
  ASSERT_TRUE(harness->status().waitFor({false, 0}, tts_test::kHangLimit));
  // A subscriber that throws makes the playback's publish throw.
  auto throwing = harness->node().create_subscription<tts::SpeakStatus>(
      "speak_status", rclcpp::QoS(1), [](std::shared_ptr<const tts::SpeakStatus> status) {
        if (status->id == 1) throw std::runtime_error("subscriber failed");
      });
  // The throw happens in the playback thread, which logs it with the request id, and the node
  // keeps answering.
  EXPECT_EQ(ask("hello").id, 1);
  ASSERT_TRUE(log.waitFor("Error: playback 1 failed: subscriber failed", tts_test::kHangLimit));
  EXPECT_EQ(ask("world").id, 2);
  EXPECT_TRUE(harness->status().waitFor({false, 2}, tts_test::kHangLimit));
}

TEST_F(Requests, EveryRequestJoinsThePreviousPlaybackFirst) {
  start();
  for (int i = 0; i < 20; ++i) {
    clock = 2000 + i;
    // Alternating the texts means no request repeats the last accepted text, so each one gets the
    // next id.
    ASSERT_EQ(ask(i % 2 ? "hello" : "world").id, i + 1);
  }
  ASSERT_TRUE(harness->status().waitFor({false, 20}, tts_test::kHangLimit));
  const auto statuses = harness->status().statuses();
  // There are 21 playbacks, the start-up phrase and 20 requests, each with a start and an end
  // status. The strict alternation shows that no playback starts before the previous one has
  // ended.
  ASSERT_EQ(statuses.size(), 42u);
  for (int id = 0; id <= 20; ++id) {
    EXPECT_EQ(statuses[2 * id], (Status{true, id}));
    EXPECT_EQ(statuses[2 * id + 1], (Status{false, id}));
  }
  EXPECT_EQ(log.count("pthread is not exist"), 1);
  EXPECT_EQ(log.count("pthread_join err: 0"), 0);
}

}  // namespace

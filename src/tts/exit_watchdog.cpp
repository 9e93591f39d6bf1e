#include "exit_watchdog.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "rclcpp/rclcpp.hpp"

namespace tts {
namespace {

// How often the watchdog looks at the device calls.
constexpr std::chrono::milliseconds kWatchStep{10};
// How long the exit waits for stdio to be flushed.
constexpr std::chrono::milliseconds kFlushLimit{200};

// Flushes standard output (the speaker's parameters dump) and error, which
// _exit would drop. A stream may hang as the device does (a pipe nobody
// reads, a lock the blocked thread holds), so the flush runs on a thread of
// its own and the exit waits for it only so long.
void flushStdioWithin(std::chrono::milliseconds limit) {
  auto flushed = std::make_shared<std::promise<void>>();
  std::future<void> done = flushed->get_future();
  std::thread([flushed] {
    std::fflush(stdout);
    std::fflush(stderr);
    flushed->set_value();
  }).detach();
  done.wait_for(limit);
}

}  // namespace

ExitWatchdog::ExitWatchdog(std::shared_ptr<const DeviceCalls> calls,
                           std::chrono::milliseconds grace)
    : calls_(std::move(calls)), grace_(grace) {}

void ExitWatchdog::arm(std::function<int()> status) {
  if (armed_.exchange(true)) return;
  const auto stopped_at = DeviceCalls::Clock::now();
  // Detached: it lives until the process ends, either way.
  std::thread([calls = calls_, grace = grace_, status = std::move(status), stopped_at] {
    while (calls->busyFor(stopped_at, DeviceCalls::Clock::now()) < grace) {
      std::this_thread::sleep_for(kWatchStep);
    }
    RCLCPP_ERROR(rclcpp::get_logger("tts"),
                 "Error: the speaker does not answer; the node ends without waiting for it");
    // exit() would run destructors that the blocked thread may still use.
    const int code = status();
    flushStdioWithin(kFlushLimit);
    _exit(code);
  }).detach();
}

}  // namespace tts

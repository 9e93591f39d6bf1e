#include "exit_watchdog.h"

#include <unistd.h>

#include <thread>

#include "rclcpp/rclcpp.hpp"

namespace tts {
namespace {

// How often the watchdog looks at the device calls.
constexpr std::chrono::milliseconds kWatchStep{10};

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
    _exit(status());
  }).detach();
}

}  // namespace tts

/*
 * Tracks, under one mutex, how deeply threads are nested in device calls and when the outermost
 * call began, so busyFor can report how long it has blocked.
 */
#include "device_calls.h"

#include <algorithm>

namespace tts {

void DeviceCalls::enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (depth_++ == 0) entered_ = Clock::now();
}

void DeviceCalls::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  --depth_;
}

DeviceCalls::Clock::duration DeviceCalls::busyFor(Clock::time_point since,
                                                  Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (depth_ == 0) return Clock::duration::zero();
  // A call begun before since counts from since: entered 2 s ago, since 1 s ago gives 1 s.
  return std::max(Clock::duration::zero(), now - std::max(since, entered_));
}

}  // namespace tts

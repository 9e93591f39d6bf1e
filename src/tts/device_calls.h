// Whether a thread is inside a call to the sound device. Such a call may
// block for as long as the device likes: libpulse waits 30 s for a sound
// server that was stopped, and ALSA's file plugin writes to a pipe that
// nobody reads for ever. A stop must not wait for it (see ExitWatchdog).
#pragma once

#include <chrono>
#include <mutex>

namespace tts {

class DeviceCalls {
 public:
  using Clock = std::chrono::steady_clock;

  // Marks the device calls of its lifetime; scopes may nest.
  class Scope {
   public:
    explicit Scope(DeviceCalls& calls) : calls_(calls) { calls_.enter(); }
    ~Scope() { calls_.leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    DeviceCalls& calls_;
  };

  // How long a device call has been in progress at `now`, counted from
  // `since` at the earliest; zero when there is none.
  Clock::duration busyFor(Clock::time_point since, Clock::time_point now) const;

 private:
  void enter();
  void leave();

  mutable std::mutex mutex_;
  int depth_ = 0;
  Clock::time_point entered_;
};

}  // namespace tts

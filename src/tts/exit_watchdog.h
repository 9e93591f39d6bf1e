// The end of the process when a stop meets a device that does not answer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "device_calls.h"

namespace tts {

// Once armed (by a stop), ends the process as soon as a device call has been
// in progress for the grace since the stop, with the status that `status`
// gives then. Nothing is left behind by that: the synthesis command runs
// only outside device calls, on the one thread that makes them, and the node
// itself writes no cache file. A process that ends on its own meanwhile is
// not held.
class ExitWatchdog {
 public:
  ExitWatchdog(std::shared_ptr<const DeviceCalls> calls, std::chrono::milliseconds grace);
  ExitWatchdog(const ExitWatchdog&) = delete;
  ExitWatchdog& operator=(const ExitWatchdog&) = delete;

  // Starts watching on a thread of its own; later calls do nothing.
  void arm(std::function<int()> status);

 private:
  std::shared_ptr<const DeviceCalls> calls_;
  std::chrono::milliseconds grace_;
  std::atomic<bool> armed_{false};
};

}  // namespace tts

#include "node_main.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "exit_watchdog.h"

namespace tts {
namespace {

// The control block lives as long as the process; a playback thread may
// still use it while the process ends.
TTSControlBlock* control_block = nullptr;
std::atomic<bool> started{false};

// How long a stop waits for a device call before the process ends without
// it: far longer than a call to a device that answers takes (a few ms), short
// enough that a signal still ends the node at once for its user.
constexpr std::chrono::milliseconds kDeviceStopGrace{500};

void stopAsForTerm(int) { kill(getpid(), SIGTERM); }

// rclcpp stops on SIGINT and SIGTERM only. A closed terminal sends SIGHUP,
// whose default would end the process at once and leave its synthesis
// command running: it is taken as SIGTERM. A SIGHUP ignored by whoever
// started the node (nohup) stays ignored.
void stopOnHangUp() {
  struct sigaction current {};
  if (sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = stopAsForTerm;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int runTtsNode(int argc, char** argv, TTSHooks hooks) {
  try {
    rclcpp::init(argc, argv);
    stopOnHangUp();
    // Armed by the stop, also one during the start-up, which then fails.
    auto watchdog = std::make_shared<ExitWatchdog>(hooks.device_calls, kDeviceStopGrace);
    rclcpp::contexts::get_global_default_context()->add_on_shutdown_callback(
        [watchdog] { watchdog->arm([] { return started.load() ? 0 : 1; }); });
    auto node = std::make_shared<rclcpp::Node>("tts");
    control_block = new TTSControlBlock(node, std::move(hooks));
    started = true;
    control_block->run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    rclcpp::shutdown();
    return 1;
  }
  return 0;
}

}  // namespace tts

#include "node_main.h"

#include <cstdio>
#include <exception>

namespace tts {
namespace {

// The control block lives as long as the process; a playback thread may
// still use it while the process ends.
TTSControlBlock* control_block = nullptr;

}  // namespace

int runTtsNode(int argc, char** argv, TTSHooks hooks) {
  try {
    rclcpp::init(argc, argv);
    auto node = std::make_shared<rclcpp::Node>("tts");
    control_block = new TTSControlBlock(node, std::move(hooks));
    control_block->run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    rclcpp::shutdown();
    return 1;
  }
  return 0;
}

}  // namespace tts

#pragma once

#include "tts.h"

namespace tts {

// The whole program tts_node: starts rclcpp with the command line, runs the
// node "tts" until shutdown. Returns 0 after an orderly shutdown, 1 when the
// node could not start (the reason goes to standard error).
int runTtsNode(int argc, char** argv, TTSHooks hooks = TTSHooks());

}  // namespace tts

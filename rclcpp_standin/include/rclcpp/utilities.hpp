// Process-wide start and stop of the client library.
#ifndef RCLCPP__UTILITIES_HPP_
#define RCLCPP__UTILITIES_HPP_

#include <memory>
#include <string>

#include "rclcpp/context.hpp"
#include "rclcpp/contexts/default_context.hpp"

namespace rclcpp {

class InitOptions {
 public:
  InitOptions() = default;
};

enum class SignalHandlerOptions {
  All,
  SigInt,
  SigTerm,
  None,
};

// Reads the ROS arguments of the command line ("--ros-args -p name:=value" and
// "--param name:=value", also "-p node:name:=value") and installs the interrupt
// handlers. Throws on an argument the stand-in does not know.
void init(int argc, char const* const* argv, const InitOptions& init_options = InitOptions(),
          SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);

bool ok(Context::SharedPtr context = nullptr);

// Runs the context's shutdown callbacks and ends every spin. A SIGINT or
// SIGTERM does the same from a thread of the library's own, whatever the
// executor's thread is doing. Returns false when the library was not running.
bool shutdown(Context::SharedPtr context = nullptr,
              const std::string& reason = "user called rclcpp::shutdown()");

}  // namespace rclcpp

#endif  // RCLCPP__UTILITIES_HPP_

/*
 * Keeps the process-wide running flag, the parameter overrides read from the command line, and two
 * pipes that wake blocked threads. init clears older overrides, parses the ROS arguments, starts
 * the signal thread and installs handlers, and only then marks the library running. A signal
 * handler just records the signal and writes to the signal pipe; the signal thread reads it and
 * calls shutdown, which clears the flag, runs the default context's shutdown callbacks and writes
 * to the wake pipe so a blocked spin returns.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/utilities.hpp"
#include "utilities_internal.hpp"

namespace rclcpp_standin {
namespace {

std::atomic<bool> running{false};
// Written by the handler and taken by the signal thread with exchange(0), so each recorded signal
// is acted on once; if two arrive before the thread takes one, only the last is kept and the
// second byte finds 0.
std::atomic<int> pending_signal{0};
int wake_pipe[2] = {-1, -1};
// Carries each signal to the thread that acts on it.
int signal_pipe[2] = {-1, -1};

std::mutex& overrides_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Keyed by "parameter" for all nodes, "node:parameter" for one node.
std::map<std::string, rclcpp::ParameterValue>& overrides() {
  static std::map<std::string, rclcpp::ParameterValue> values;
  return values;
}

void open_wake_pipe() {
  // Created once and kept open, so a later init reuses it.
  if (wake_pipe[0] >= 0) {
    return;
  }
  // Nonblocking, so drain_wake_pipe stops once the pipe is empty and shutdown's write never
  // blocks.
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("failed to create the executor's wake-up pipe");
  }
}

void on_signal(int signal_number) {
  pending_signal.store(signal_number);
  const char byte = 1;
  // Only async-signal-safe calls here; the signal thread does the shutdown.
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
}

// As rclcpp's own: the shutdown a signal asks for happens on this thread,
// so it reaches the shutdown callbacks while the executor is busy. It lives
// as long as the process.
void start_signal_thread() {
  if (signal_pipe[0] >= 0) return;
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("failed to create the signal pipe");
  }
  std::thread([] {
    char byte;
    while (true) {
      const ssize_t got = read(signal_pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      if (const int signal_number = take_pending_signal()) {
        RCLCPP_INFO(rclcpp::get_logger("rclcpp"), "signal_handler(signum=%d)", signal_number);
        rclcpp::shutdown(nullptr, "signal handler");
      }
    }
  }).detach();
}

void install_handler(int signal_number) {
  struct sigaction action {};
  action.sa_handler = on_signal;
  // sa_flags stays zero, without SA_RESTART, so an interrupted read returns EINTR, which the
  // readers here and in spin treat as a retry.
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void add_override(const std::string& argument) {
  const size_t assign = argument.find(":=");
  // E.g. "rate" or ":=5" throw, while "rate:=" is accepted as an empty string.
  if (assign == std::string::npos || assign == 0) {
    throw rclcpp::exceptions::RCLInvalidROSArgsError("failed to parse parameter rule '" + argument +
                                                     "', expected name:=value");
  }
  std::lock_guard<std::mutex> lock(overrides_mutex());
  // The key is all text before ":=", so "talker:rate:=5" applies only to node talker; a later rule
  // for the same key replaces the earlier one.
  overrides()[argument.substr(0, assign)] = parse_parameter_value(argument.substr(assign + 2));
}

void parse_ros_arguments(int argc, char const* const* argv) {
  bool in_ros_args = false;
  // Only arguments between "--ros-args" and "--" are read; several such sections may appear.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--ros-args") {
      in_ros_args = true;
    } else if (!in_ros_args) {
      continue;
    } else if (argument == "--") {
      in_ros_args = false;
    } else if (argument == "-p" || argument == "--param") {
      if (i + 1 >= argc) {
        throw rclcpp::exceptions::RCLInvalidROSArgsError("failed to parse arguments: " + argument +
                                                         " needs a name:=value");
      }
      // The next argument is taken as the rule even if it starts with a dash.
      add_override(argv[++i]);
    } else {
      throw rclcpp::exceptions::UnknownROSArgsError("found unknown ROS arguments: '" + argument +
                                                    "'");
    }
  }
}

}  // namespace

bool find_parameter_override(const std::string& node_name, const std::string& parameter_name,
                             rclcpp::ParameterValue& value) {
  std::lock_guard<std::mutex> lock(overrides_mutex());
  auto found = overrides().find(node_name + ":" + parameter_name);
  if (found == overrides().end()) {
    found = overrides().find(parameter_name);
  }
  if (found == overrides().end()) {
    return false;
  }
  value = found->second;
  return true;
}

int wake_fd() { return wake_pipe[0]; }

int take_pending_signal() { return pending_signal.exchange(0); }

}  // namespace rclcpp_standin

namespace rclcpp {

void init(int argc, char const* const* argv, const InitOptions& init_options,
          SignalHandlerOptions signal_handler_options) {
  (void)init_options;
  // After shutdown, init may run again; it clears the previous overrides.
  if (rclcpp_standin::running.load()) {
    throw std::runtime_error("rclcpp::init: the context is already initialized");
  }
  rclcpp_standin::open_wake_pipe();
  {
    std::lock_guard<std::mutex> lock(rclcpp_standin::overrides_mutex());
    rclcpp_standin::overrides().clear();
  }
  rclcpp_standin::parse_ros_arguments(argc, argv);
  // The signal thread and its pipe come first, so a handler installed below never writes to the -1
  // descriptor.
  if (signal_handler_options != SignalHandlerOptions::None) rclcpp_standin::start_signal_thread();
  if (signal_handler_options == SignalHandlerOptions::All ||
      signal_handler_options == SignalHandlerOptions::SigInt) {
    rclcpp_standin::install_handler(SIGINT);
  }
  if (signal_handler_options == SignalHandlerOptions::All ||
      signal_handler_options == SignalHandlerOptions::SigTerm) {
    rclcpp_standin::install_handler(SIGTERM);
  }
  // Set last, so an exception from argument parsing leaves ok() false.
  rclcpp_standin::running.store(true);
}

bool ok(Context::SharedPtr context) {
  (void)context;
  return rclcpp_standin::running.load();
}

bool shutdown(Context::SharedPtr context, const std::string& reason) {
  (void)context;
  (void)reason;
  // exchange lets only the call that saw true run the callbacks, even when the signal thread and a
  // user call race.
  const bool was_running = rclcpp_standin::running.exchange(false);
  if (was_running) contexts::get_global_default_context()->run_on_shutdown_callbacks();
  if (rclcpp_standin::wake_pipe[1] >= 0) {
    const char byte = 0;
    ssize_t ignored = write(rclcpp_standin::wake_pipe[1], &byte, 1);
    (void)ignored;
  }
  return was_running;
}

OnShutdownCallbackHandle Context::add_on_shutdown_callback(OnShutdownCallback callback) {
  // The handle keeps only a weak pointer to this shared copy, so removal compares identity and a
  // handle already removed finds nothing.
  auto shared = std::make_shared<OnShutdownCallback>(std::move(callback));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callbacks_.push_back(shared);
  return OnShutdownCallbackHandle{shared};
}

bool Context::remove_on_shutdown_callback(const OnShutdownCallbackHandle& callback_handle) {
  const auto wanted = callback_handle.callback.lock();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
    if (*it == wanted) {
      callbacks_.erase(it);
      return true;
    }
  }
  return false;
}

// Held during the calls, so a removal waits for a callback that is running.
void Context::run_on_shutdown_callbacks() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The copy lets a callback remove itself or others, which the recursive mutex allows on this
  // thread, without breaking the loop.
  const auto callbacks = callbacks_;
  for (const auto& callback : callbacks) (*callback)();
}

namespace contexts {

Context::SharedPtr get_global_default_context() {
  static const auto context = std::make_shared<Context>();
  return context;
}

}  // namespace contexts

}  // namespace rclcpp

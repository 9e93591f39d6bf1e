/*
 * Formats printf-style log calls and sends each either to a test sink or to standard error as one
 * line with severity, wall-clock seconds and nanoseconds, and logger name. A single mutex guards
 * both the sink and the writing, so replacing the sink never races a log call and lines from
 * different threads don't interleave.
 */
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/logging.hpp"
#include "rclcpp_standin/testing.hpp"

namespace rclcpp_standin {
namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& log_sink() {
  static LogSink sink;
  return sink;
}

const char* severity_name(LogSeverity severity) {
  switch (severity) {
    case LOG_SEVERITY_DEBUG:
      return "DEBUG";
    case LOG_SEVERITY_INFO:
      return "INFO";
    case LOG_SEVERITY_WARN:
      return "WARN";
    case LOG_SEVERITY_ERROR:
      return "ERROR";
    case LOG_SEVERITY_FATAL:
      return "FATAL";
  }
  return "UNKNOWN";
}

std::string format_text(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The length is measured on a copy because a va_list can be consumed only once; e.g. "%d" with
  // 42 measures 2 and allocates 3 bytes, one for the terminator.
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size <= 0) {
    return std::string();
  }
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(size));
}

}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> lock(log_mutex());
  log_sink() = std::move(sink);
}

void log(LogSeverity severity, const rclcpp::Logger& logger, const char* format, ...) {
  // The console threshold of ROS 2 is INFO unless configured otherwise.
  if (severity < LOG_SEVERITY_INFO) {
    return;
  }
  va_list args;
  va_start(args, format);
  // Formatted before locking, so the lock covers only the output.
  const std::string text = format_text(format, args);
  va_end(args);

  std::lock_guard<std::mutex> lock(log_mutex());
  if (log_sink()) {
    log_sink()(severity, logger.get_name(), text);
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::fprintf(stderr, "[%s] [%lld.%09ld] [%s]: %s\n", severity_name(severity),
               static_cast<long long>(now.tv_sec), now.tv_nsec, logger.get_name(), text.c_str());
  std::fflush(stderr);
}

}  // namespace rclcpp_standin

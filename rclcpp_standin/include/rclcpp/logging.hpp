// Named loggers and the logging macros of rclcpp. Lines are written in the
// default ROS 2 console format: "[SEVERITY] [seconds.nanoseconds] [name]: text".
#ifndef RCLCPP__LOGGING_HPP_
#define RCLCPP__LOGGING_HPP_

#include <string>

namespace rclcpp {

// A Logger holds only its name. get_child joins the names with a dot, so
// get_logger("tts").get_child("engine") is named "tts.engine".
class Logger {
 public:
  explicit Logger(const std::string& name) : name_(name) {}
  const char* get_name() const { return name_.c_str(); }
  Logger get_child(const std::string& suffix) const { return Logger(name_ + "." + suffix); }

 private:
  std::string name_;
};

inline Logger get_logger(const std::string& name) { return Logger(name); }

}  // namespace rclcpp

namespace rclcpp_standin {

// Values step by ten, with higher values more severe; each macro below passes one of these to log.
enum LogSeverity {
  LOG_SEVERITY_DEBUG = 10,
  LOG_SEVERITY_INFO = 20,
  LOG_SEVERITY_WARN = 30,
  LOG_SEVERITY_ERROR = 40,
  LOG_SEVERITY_FATAL = 50,
};

// The format attribute makes the compiler check the arguments from position 4 on against the
// printf format at position 3.
void log(LogSeverity severity, const rclcpp::Logger& logger, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace rclcpp_standin

// Each macro forwards its logger and its arguments unchanged, so the first argument after the
// logger must be a printf format whose conversions match the rest.
#define RCLCPP_DEBUG(logger, ...) \
  ::rclcpp_standin::log(::rclcpp_standin::LOG_SEVERITY_DEBUG, (logger), __VA_ARGS__)
#define RCLCPP_INFO(logger, ...) \
  ::rclcpp_standin::log(::rclcpp_standin::LOG_SEVERITY_INFO, (logger), __VA_ARGS__)
#define RCLCPP_WARN(logger, ...) \
  ::rclcpp_standin::log(::rclcpp_standin::LOG_SEVERITY_WARN, (logger), __VA_ARGS__)
#define RCLCPP_ERROR(logger, ...) \
  ::rclcpp_standin::log(::rclcpp_standin::LOG_SEVERITY_ERROR, (logger), __VA_ARGS__)
#define RCLCPP_FATAL(logger, ...) \
  ::rclcpp_standin::log(::rclcpp_standin::LOG_SEVERITY_FATAL, (logger), __VA_ARGS__)

#endif  // RCLCPP__LOGGING_HPP_

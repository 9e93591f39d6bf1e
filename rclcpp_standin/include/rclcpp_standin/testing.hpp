// Hooks of the stand-in for tests that run a node in process.
#ifndef RCLCPP_STANDIN__TESTING_HPP_
#define RCLCPP_STANDIN__TESTING_HPP_

#include <functional>
#include <string>

#include "rclcpp/logging.hpp"

namespace rclcpp_standin {

using LogSink =
    std::function<void(LogSeverity, const std::string& logger, const std::string& text)>;
using OutputSink = std::function<void(const std::string& line)>;

// Replaces the console output of the loggers; an empty sink restores it.
void set_log_sink(LogSink sink);

// Replaces standard output as the destination of the response and message
// lines; an empty sink restores it.
void set_output_sink(OutputSink sink);

// Writes one response or message line to the output sink.
void write_output_line(const std::string& line);

}  // namespace rclcpp_standin

#endif  // RCLCPP_STANDIN__TESTING_HPP_

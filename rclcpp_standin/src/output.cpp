#include <cstdio>
#include <mutex>
#include <string>

#include "rclcpp_standin/testing.hpp"

namespace rclcpp_standin {
namespace {

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

OutputSink& output_sink() {
  static OutputSink sink;
  return sink;
}

}  // namespace

void set_output_sink(OutputSink sink) {
  std::lock_guard<std::mutex> lock(output_mutex());
  output_sink() = std::move(sink);
}

void write_output_line(const std::string& line) {
  // Responses come from the executor thread and messages from any thread:
  // one lock keeps each line whole.
  std::lock_guard<std::mutex> lock(output_mutex());
  if (output_sink()) {
    output_sink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace rclcpp_standin

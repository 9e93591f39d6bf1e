/*
 * Runs the node's spin loop on the calling thread: it polls the wake pipe and standard input with
 * no timeout, hands each complete input line to the node, and returns once ok() turns false.
 * shutdown writes a byte to the wake pipe, which is what lets a blocked poll return and the loop
 * notice.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "rclcpp/executors.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/utilities.hpp"
#include "utilities_internal.hpp"

namespace rclcpp {
namespace {

void drain_wake_pipe() {
  char buffer[64];
  while (read(rclcpp_standin::wake_fd(), buffer, sizeof buffer) > 0) {
  }
}

// Splits what standard input delivers into lines; returns false at its end.
bool read_request_lines(Node& node, std::string& pending) {
  char buffer[4096];
  const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
  if (count < 0) {
    // An interrupted or empty nonblocking read keeps input open; any other error closes it.
    return errno == EINTR || errno == EAGAIN;
  }
  if (count == 0) {
    // A last line without a trailing newline is still dispatched at end of input.
    if (!pending.empty()) {
      node.standin_dispatch_line(pending);
      pending.clear();
    }
    return false;
  }
  pending.append(buffer, static_cast<size_t>(count));
  size_t newline;
  while ((newline = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    node.standin_dispatch_line(line);
    // Lines after the one whose handler shut down stay in pending, undispatched.
    if (!ok()) {
      break;
    }
  }
  return true;
}

}  // namespace

void spin(std::shared_ptr<Node> node) {
  bool input_open = true;
  std::string pending;
  while (ok()) {
    pollfd fds[2] = {{rclcpp_standin::wake_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = poll(fds, input_open ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (ready <= 0) {
      continue;
    }
    if (fds[0].revents) {
      drain_wake_pipe();
    }
    if (input_open && (fds[1].revents & POLLNVAL)) {
      input_open = false;  // no standard input at all
    } else if (input_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      input_open = read_request_lines(*node, pending);
    }
  }
}

}  // namespace rclcpp

// Shared between the start-up code and the executor of the stand-in.
#ifndef RCLCPP_STANDIN__UTILITIES_INTERNAL_HPP_
#define RCLCPP_STANDIN__UTILITIES_INTERNAL_HPP_

namespace rclcpp_standin {

// Read end of the pipe that wakes a spinning executor at shutdown.
int wake_fd();

// The interrupt signal received since the last call, or 0.
int take_pending_signal();

}  // namespace rclcpp_standin

#endif  // RCLCPP_STANDIN__UTILITIES_INTERNAL_HPP_

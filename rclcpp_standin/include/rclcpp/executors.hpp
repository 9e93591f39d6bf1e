// The single-threaded executor of the stand-in.
#ifndef RCLCPP__EXECUTORS_HPP_
#define RCLCPP__EXECUTORS_HPP_

#include <memory>

#include "rclcpp/node.hpp"

namespace rclcpp {

// Runs until shutdown. Besides the interrupt signals, the stand-in takes
// service requests from standard input, one line per request, and hands each
// line to the node's services; standard input reaching its end only stops
// that source.
void spin(std::shared_ptr<Node> node);

}  // namespace rclcpp

#endif  // RCLCPP__EXECUTORS_HPP_

// Stand-in for the ROS 2 client library rclcpp: the part of its interface that
// the speech node uses, with the same names and include paths, for machines
// without ROS 2. Services and topics are delivered in process; the executor
// reads service requests from standard input and prints every response and
// every published message as one line on standard output.
#ifndef RCLCPP__RCLCPP_HPP_
#define RCLCPP__RCLCPP_HPP_

#include "rclcpp/context.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/executors.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/utilities.hpp"

#endif  // RCLCPP__RCLCPP_HPP_

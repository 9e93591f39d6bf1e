/*
 * Implements the in-process topic bus and the node's parameter and service bookkeeping. Publishing
 * matches each subscription by message type_index, so a subscriber of another type on the same
 * topic is skipped. Parameters live in a map under the node mutex: declare_parameter applies a
 * command-line override and records the name once, while get_parameter and set_parameter demand a
 * prior declaration. The executor hands each input line to standin_dispatch_line, which offers it
 * to every registered service.
 */
#include <string>

#include "rclcpp/node.hpp"

namespace rclcpp {

void TopicBus::add(const std::string& topic, std::shared_ptr<SubscriptionBase> subscription) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_[topic].push_back(std::move(subscription));
}

void TopicBus::publish(const std::string& topic, std::type_index type, const void* message) {
  std::vector<std::shared_ptr<SubscriptionBase>> receivers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = subscriptions_.find(topic);
    if (found != subscriptions_.end()) {
      // The copied shared pointers keep each receiver alive through delivery without holding the
      // lock.
      receivers = found->second;
    }
  }
  // Called outside the lock, so a subscriber may publish in turn.
  for (auto& receiver : receivers) {
    if (receiver->message_type() == type) {
      receiver->deliver(message);
    }
  }
}

Node::Node(const std::string& node_name, const NodeOptions& options)
    : name_(node_name), logger_(node_name), bus_(std::make_shared<TopicBus>()) {
  (void)options;
}

const ParameterValue& Node::declare_parameter(
    const std::string& name, const ParameterValue& default_value,
    const rcl_interfaces::msg::ParameterDescriptor& descriptor, bool ignore_override) {
  ParameterValue value = default_value;
  ParameterValue override_value;
  // A node-qualified override wins over a bare one. E.g. an integer default 5 with "-p rate:=2.5"
  // yields a double override and throws unless the descriptor allows dynamic typing.
  if (!ignore_override && rclcpp_standin::find_parameter_override(name_, name, override_value)) {
    if (!descriptor.dynamic_typing && override_value.get_type() != default_value.get_type()) {
      throw exceptions::InvalidParameterTypeException(
          name, "Wrong parameter type, parameter {" + name + "} is of type {" +
                    to_string(default_value.get_type()) + "}, setting it to {" +
                    to_string(override_value.get_type()) + "} is not allowed.");
    }
    value = override_value;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (parameters_.count(name)) {
    throw exceptions::ParameterAlreadyDeclaredException("parameter '" + name +
                                                        "' has already been declared");
  }
  auto& declared = parameters_[name];
  declared.value = value;
  declared.descriptor = descriptor;
  // The reference points into the std::map, whose entries don't move on insertion; a later
  // set_parameter changes what it reads.
  return declared.value;
}

bool Node::has_parameter(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parameters_.count(name) != 0;
}

rclcpp::Parameter Node::get_parameter(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = parameters_.find(name);
  if (found == parameters_.end()) {
    throw exceptions::ParameterNotDeclaredException(name);
  }
  return rclcpp::Parameter(name, found->second.value);
}

rcl_interfaces::msg::SetParametersResult Node::set_parameter(const rclcpp::Parameter& parameter) {
  rcl_interfaces::msg::SetParametersResult result;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = parameters_.find(parameter.get_name());
  if (found == parameters_.end()) {
    throw exceptions::ParameterNotDeclaredException(parameter.get_name());
  }
  auto& declared = found->second;
  // As in declaration, the declared value's type is fixed unless dynamic_typing is set; e.g.
  // declared integer 3 set to double 3.0 throws.
  if (!declared.descriptor.dynamic_typing && declared.value.get_type() != parameter.get_type()) {
    throw exceptions::InvalidParameterTypeException(
        parameter.get_name(), "Wrong parameter type, parameter {" + parameter.get_name() +
                                  "} is of type {" + to_string(declared.value.get_type()) +
                                  "}, setting it to {" + to_string(parameter.get_type()) +
                                  "} is not allowed.");
  }
  declared.value = parameter.get_parameter_value();
  // Every failure throws, so a returned result is always successful.
  result.successful = true;
  return result;
}

void Node::standin_dispatch_line(const std::string& line) {
  std::vector<std::shared_ptr<ServiceBase>> services;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Services are called outside the lock, so a handler may use the node's parameter methods,
    // which take the same non-recursive mutex.
    services = services_;
  }
  for (auto& service : services) {
    service->handle_line(line);
  }
}

}  // namespace rclcpp

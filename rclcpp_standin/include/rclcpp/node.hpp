// The node of the stand-in: parameters, services, publishers and in-process
// subscriptions.
#ifndef RCLCPP__NODE_HPP_
#define RCLCPP__NODE_HPP_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp_standin/testing.hpp"
#include "rmw/qos_profiles.h"

namespace rclcpp {

// Has no members; Node's constructor takes it as a default argument.
class NodeOptions {
 public:
  NodeOptions() = default;
};

// Has no members; create_service accepts a group and discards it.
class CallbackGroup {
 public:
  using SharedPtr = std::shared_ptr<CallbackGroup>;
};

class ServiceBase {
 public:
  explicit ServiceBase(const std::string& name) : name_(name) {}
  virtual ~ServiceBase() = default;
  const char* get_service_name() const { return name_.c_str(); }

  // Builds a request from one line of the stand-in's line source, serves it
  // and writes the response line. Returns false when the request type has no
  // text field to take the line.
  virtual bool handle_line(const std::string& line) = 0;

 private:
  std::string name_;
};

// Owns the callback and the QoS profile. The profile is stored and returned by get_qos_profile but
// plays no part in serving.
template <typename ServiceT>
class Service : public ServiceBase {
 public:
  using SharedPtr = std::shared_ptr<Service<ServiceT>>;
  using RequestT = typename ServiceT::Request;
  using ResponseT = typename ServiceT::Response;
  using Callback = std::function<void(std::shared_ptr<RequestT>, std::shared_ptr<ResponseT>)>;

  Service(const std::string& name, Callback callback, const rmw_qos_profile_t& qos)
      : ServiceBase(name), callback_(std::move(callback)), qos_(qos) {}

  // Serves one request as the executor would, the response coming back when
  // the callback has returned.
  std::shared_ptr<ResponseT> handle_request(std::shared_ptr<RequestT> request) {
    // A fresh default-constructed response is given to the callback, which fills it in place; that
    // same object is returned.
    auto response = std::make_shared<ResponseT>();
    callback_(request, response);
    return response;
  }

  bool handle_line(const std::string& line) override {
    auto request = std::make_shared<RequestT>();
    // When the line cannot fill the request, the callback never runs and nothing is written.
    if (!standin_fill_from_line(*request, line)) {
      return false;
    }
    auto response = handle_request(request);
    // For a service named "/speak", the line reads "[/speak] response: " followed by the response
    // rendered by to_yaml.
    rclcpp_standin::write_output_line(std::string("[") + get_service_name() +
                                      "] response: " + to_yaml(*response, true));
    return true;
  }

  const rmw_qos_profile_t& get_qos_profile() const { return qos_; }

 private:
  Callback callback_;
  rmw_qos_profile_t qos_;
};

// deliver receives an untyped pointer, so it must point at a message of exactly message_type();
// Subscription casts it back with static_cast and does not check.
class SubscriptionBase {
 public:
  explicit SubscriptionBase(std::type_index type) : type_(type) {}
  virtual ~SubscriptionBase() = default;
  std::type_index message_type() const { return type_; }
  virtual void deliver(const void* message) = 0;

 private:
  std::type_index type_;
};

template <typename MessageT>
class Subscription : public SubscriptionBase {
 public:
  using SharedPtr = std::shared_ptr<Subscription<MessageT>>;
  using Callback = std::function<void(std::shared_ptr<const MessageT>)>;

  explicit Subscription(Callback callback)
      : SubscriptionBase(typeid(MessageT)), callback_(std::move(callback)) {}

  void deliver(const void* message) override {
    // Each delivery copies the message into a new shared object. A subscriber may therefore keep
    // it after publish returns, and no subscriber sees another's copy.
    callback_(std::make_shared<const MessageT>(*static_cast<const MessageT*>(message)));
  }

 private:
  Callback callback_;
};

// Topics of one node. Subscribers are called on the publishing thread.
class TopicBus {
 public:
  void add(const std::string& topic, std::shared_ptr<SubscriptionBase> subscription);
  // The message is passed by untyped pointer and is only borrowed for the length of the call.
  void publish(const std::string& topic, std::type_index type, const void* message);

 private:
  // Guards subscriptions_ between add and publish.
  std::mutex mutex_;
  // Subscribers are listed per topic name in the order they were added.
  std::map<std::string, std::vector<std::shared_ptr<SubscriptionBase>>> subscriptions_;
};

template <typename MessageT>
class Publisher {
 public:
  using SharedPtr = std::shared_ptr<Publisher<MessageT>>;

  Publisher(std::shared_ptr<TopicBus> bus, const std::string& topic, const QoS& qos)
      : bus_(std::move(bus)), topic_(topic), qos_(qos) {}

  // The output line is written before any subscriber runs, so it always comes ahead of anything a
  // subscriber writes.
  void publish(const MessageT& message) {
    rclcpp_standin::write_output_line("[" + topic_ + "] " + to_yaml(message, true));
    bus_->publish(topic_, typeid(MessageT), &message);
  }

  // Publishes through the reference overload, then frees the message on return; subscribers have
  // already taken their own copies.
  void publish(std::unique_ptr<MessageT> message) { publish(*message); }

  const char* get_topic_name() const { return topic_.c_str(); }
  const QoS& get_actual_qos() const { return qos_; }

 private:
  // Shared with the node, so a publisher kept after its node can still publish.
  std::shared_ptr<TopicBus> bus_;
  std::string topic_;
  QoS qos_;
};

// Derives from enable_shared_from_this, so shared_from_this needs the node to be owned by a
// shared_ptr.
class Node : public std::enable_shared_from_this<Node> {
 public:
  using SharedPtr = std::shared_ptr<Node>;

  explicit Node(const std::string& node_name, const NodeOptions& options = NodeOptions());
  virtual ~Node() = default;

  const char* get_name() const { return name_.c_str(); }
  rclcpp::Logger get_logger() const { return logger_; }

  // Declares a parameter with the type of its default. A launch-time override
  // of another type is refused with InvalidParameterTypeException.
  const ParameterValue& declare_parameter(
      const std::string& name, const ParameterValue& default_value,
      const rcl_interfaces::msg::ParameterDescriptor& descriptor =
          rcl_interfaces::msg::ParameterDescriptor(),
      bool ignore_override = false);

  // Wraps the default in a ParameterValue and reads the stored value back as ParameterT, so the
  // result is the accepted override when there is one, otherwise the default.
  template <typename ParameterT>
  ParameterT declare_parameter(const std::string& name, const ParameterT& default_value,
                               const rcl_interfaces::msg::ParameterDescriptor& descriptor =
                                   rcl_interfaces::msg::ParameterDescriptor(),
                               bool ignore_override = false) {
    return declare_parameter(name, ParameterValue(default_value), descriptor, ignore_override)
        .template get<ParameterT>();
  }

  bool has_parameter(const std::string& name) const;
  rclcpp::Parameter get_parameter(const std::string& name) const;

  // For an undeclared name it returns false and leaves value untouched.
  template <typename ParameterT>
  bool get_parameter(const std::string& name, ParameterT& value) const {
    if (!has_parameter(name)) {
      return false;
    }
    value = get_parameter(name).get_value<ParameterT>();
    return true;
  }

  rcl_interfaces::msg::SetParametersResult set_parameter(const rclcpp::Parameter& parameter);

  // The group is discarded and the QoS is only stored. The service is kept in services_ so that
  // standin_dispatch_line can reach it by line.
  template <typename ServiceT, typename CallbackT>
  typename rclcpp::Service<ServiceT>::SharedPtr create_service(
      const std::string& service_name, CallbackT&& callback,
      const rmw_qos_profile_t& qos_profile = rmw_qos_profile_services_default,
      CallbackGroup::SharedPtr group = nullptr) {
    (void)group;
    auto service = std::make_shared<rclcpp::Service<ServiceT>>(
        service_name, std::forward<CallbackT>(callback), qos_profile);
    // services_ is guarded by mutex_, the same lock that protects the parameters.
    std::lock_guard<std::mutex> lock(mutex_);
    services_.push_back(service);
    return service;
  }

  // The node keeps no record of publishers; the returned pointer shares the node's bus.
  template <typename MessageT>
  typename rclcpp::Publisher<MessageT>::SharedPtr create_publisher(const std::string& topic_name,
                                                                   const QoS& qos) {
    return std::make_shared<rclcpp::Publisher<MessageT>>(bus_, topic_name, qos);
  }

  // The QoS is discarded. The bus keeps its own shared reference to the subscription, so dropping
  // the returned pointer does not unsubscribe it.
  template <typename MessageT, typename CallbackT>
  typename rclcpp::Subscription<MessageT>::SharedPtr create_subscription(
      const std::string& topic_name, const QoS& qos, CallbackT&& callback) {
    (void)qos;
    auto subscription =
        std::make_shared<rclcpp::Subscription<MessageT>>(std::forward<CallbackT>(callback));
    bus_->add(topic_name, subscription);
    return subscription;
  }

  // The executor's entry for the stand-in's line source.
  void standin_dispatch_line(const std::string& line);

 private:
  // Keeps the descriptor given at declaration together with the current value.
  struct DeclaredParameter {
    ParameterValue value;
    rcl_interfaces::msg::ParameterDescriptor descriptor;
  };

  std::string name_;
  rclcpp::Logger logger_;
  // Shared with every publisher this node creates and holding every subscription.
  std::shared_ptr<TopicBus> bus_;
  // mutable so that const members such as has_parameter and get_parameter may lock it.
  mutable std::mutex mutex_;
  // Ordered by name, with one entry per declared name.
  std::map<std::string, DeclaredParameter> parameters_;
  // Services in the order they were created.
  std::vector<std::shared_ptr<ServiceBase>> services_;
};

}  // namespace rclcpp

namespace rclcpp_standin {

// The launch-time override for a parameter of the named node, if any.
bool find_parameter_override(const std::string& node_name, const std::string& parameter_name,
                             rclcpp::ParameterValue& value);

// Reads one override value as the YAML scalar rules of the ROS tools read it:
// true/false, an integer, a floating-point number, otherwise a string.
rclcpp::ParameterValue parse_parameter_value(const std::string& text);

}  // namespace rclcpp_standin

#endif  // RCLCPP__NODE_HPP_

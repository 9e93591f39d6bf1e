// Exceptions of the client-library stand-in, named as rclcpp names them.
#ifndef RCLCPP__EXCEPTIONS_HPP_
#define RCLCPP__EXCEPTIONS_HPP_

#include <stdexcept>
#include <string>

namespace rclcpp {
namespace exceptions {

// Builds the message as "parameter 'NAME' has invalid type: MESSAGE", so callers pass only the
// reason and not the name again.
class InvalidParameterTypeException : public std::runtime_error {
 public:
  InvalidParameterTypeException(const std::string& name, const std::string& message)
      : std::runtime_error("parameter '" + name + "' has invalid type: " + message) {}
};

// This class and the ones below inherit runtime_error's constructors and keep the message exactly
// as given. Catching std::runtime_error catches every exception in this header.
class ParameterAlreadyDeclaredException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ParameterNotDeclaredException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class InvalidParametersException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class RCLInvalidROSArgsError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class UnknownROSArgsError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace exceptions
}  // namespace rclcpp

#endif  // RCLCPP__EXCEPTIONS_HPP_

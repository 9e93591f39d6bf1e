// Typed parameter values, as rclcpp keeps them: a value carries its type, and
// reading it as another type throws.
#ifndef RCLCPP__PARAMETER_HPP_
#define RCLCPP__PARAMETER_HPP_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace rclcpp {

// Each value equals the index of the matching alternative in ParameterValue's Storage variant
// (monostate, bool, int64_t, double, string), and get_type casts index() straight to this enum;
// reordering either list breaks every type check.
enum ParameterType : uint8_t {
  PARAMETER_NOT_SET = 0,
  PARAMETER_BOOL = 1,
  PARAMETER_INTEGER = 2,
  PARAMETER_DOUBLE = 3,
  PARAMETER_STRING = 4,
};

std::string to_string(ParameterType type);

class ParameterTypeException : public std::runtime_error {
 public:
  ParameterTypeException(ParameterType expected, ParameterType actual)
      : std::runtime_error("expected [" + to_string(expected) + "] got [" + to_string(actual) +
                           "]") {}
};

// A default-constructed value holds monostate and reports PARAMETER_NOT_SET. The int, long and
// long long constructors all widen to int64_t, so each lands in the one integer alternative.
class ParameterValue {
 public:
  ParameterValue() = default;
  explicit ParameterValue(bool value) : value_(value) {}
  explicit ParameterValue(int value) : value_(static_cast<int64_t>(value)) {}
  explicit ParameterValue(long value) : value_(static_cast<int64_t>(value)) {}
  explicit ParameterValue(long long value) : value_(static_cast<int64_t>(value)) {}
  explicit ParameterValue(double value) : value_(value) {}
  explicit ParameterValue(const std::string& value) : value_(value) {}
  // Without this overload a string literal would pick the bool constructor, since pointer-to-bool
  // is a standard conversion and wins over the user-defined one to std::string.
  explicit ParameterValue(const char* value) : value_(std::string(value)) {}

  ParameterType get_type() const { return static_cast<ParameterType>(value_.index()); }

  template <typename T>
  T get() const {
    // bool is tested first because it is integral too. Other integral types read the int64_t and
    // floating types read the double, so get<double>() on integer 3 throws rather than converting.
    if constexpr (std::is_same_v<T, bool>) {
      return std::get<bool>(checked(PARAMETER_BOOL));
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(std::get<int64_t>(checked(PARAMETER_INTEGER)));
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(std::get<double>(checked(PARAMETER_DOUBLE)));
    } else {
      static_assert(std::is_same_v<T, std::string>, "unsupported parameter type");
      return std::get<std::string>(checked(PARAMETER_STRING));
    }
  }

  // Compares type and value together, so integer 1 and double 1.0 are unequal.
  bool operator==(const ParameterValue& other) const { return value_ == other.value_; }

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string>;

  // Throws ParameterTypeException naming both types, e.g. reading a string as bool gives "expected
  // [bool] got [string]".
  const Storage& checked(ParameterType expected) const {
    if (get_type() != expected) {
      throw ParameterTypeException(expected, get_type());
    }
    return value_;
  }

  Storage value_;
};

std::string to_string(const ParameterValue& value);

class Parameter {
 public:
  Parameter() = default;
  Parameter(const std::string& name, const ParameterValue& value) : name_(name), value_(value) {}
  // Builds the value through the matching explicit ParameterValue constructor; a T with none fails
  // to compile.
  template <typename T>
  Parameter(const std::string& name, const T& value) : name_(name), value_(value) {}

  const std::string& get_name() const { return name_; }
  ParameterType get_type() const { return value_.get_type(); }
  std::string get_type_name() const { return to_string(get_type()); }
  const ParameterValue& get_parameter_value() const { return value_; }

  bool as_bool() const { return value_.get<bool>(); }
  int64_t as_int() const { return value_.get<int64_t>(); }
  double as_double() const { return value_.get<double>(); }
  std::string as_string() const { return value_.get<std::string>(); }

  template <typename T>
  T get_value() const {
    return value_.get<T>();
  }

 private:
  std::string name_;
  ParameterValue value_;
};

}  // namespace rclcpp

#endif  // RCLCPP__PARAMETER_HPP_

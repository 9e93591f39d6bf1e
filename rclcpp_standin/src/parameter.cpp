/*
 * Prints parameter types and values as text and parses command-line parameter text into typed
 * values. parse_parameter_value tries, in order, matching quotes, the boolean spellings, the empty
 * string, a decimal integer and a floating-point number, falling back to the raw text as a string.
 */
#include <cerrno>
#include <cstdlib>
#include <string>

#include "rclcpp/node.hpp"
#include "rclcpp/parameter.hpp"

namespace rclcpp {

std::string to_string(ParameterType type) {
  switch (type) {
    case PARAMETER_NOT_SET:
      return "not set";
    case PARAMETER_BOOL:
      return "bool";
    case PARAMETER_INTEGER:
      return "integer";
    case PARAMETER_DOUBLE:
      return "double";
    case PARAMETER_STRING:
      return "string";
  }
  return "unknown type";
}

std::string to_string(const ParameterValue& value) {
  switch (value.get_type()) {
    case PARAMETER_NOT_SET:
      return "not set";
    case PARAMETER_BOOL:
      return value.get<bool>() ? "true" : "false";
    case PARAMETER_INTEGER:
      return std::to_string(value.get<int64_t>());
    case PARAMETER_DOUBLE:
      // std::to_string prints six decimals, so 0.5 becomes "0.500000".
      return std::to_string(value.get<double>());
    case PARAMETER_STRING:
      return value.get<std::string>();
  }
  return "unknown type";
}

}  // namespace rclcpp

namespace rclcpp_standin {
namespace {

bool parse_integer(const std::string& text, int64_t& value) {
  // Only an optional sign followed by digits passes, so a lone "-" fails and "1e3" falls through
  // to parse_double as 1000.
  size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (start == text.size()) {
    return false;
  }
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  // An integer beyond 64 bits is read as a floating-point number, as the
  // ROS parameter parser does.
  if (errno == ERANGE) {
    return false;
  }
  value = parsed;
  return true;
}

bool parse_double(const std::string& text, double& value) {
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // The text must be consumed entirely, so "2.5m" stays a string.
  if (end == text.c_str() || *end != '\0') {
    return false;
  }
  value = parsed;
  return true;
}

}  // namespace

rclcpp::ParameterValue parse_parameter_value(const std::string& text) {
  // Quoted text stays a string even when numeric: '42' gives the string "42".
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front()) {
    return rclcpp::ParameterValue(text.substr(1, text.size() - 2));
  }
  if (text == "true" || text == "True" || text == "TRUE") {
    return rclcpp::ParameterValue(true);
  }
  if (text == "false" || text == "False" || text == "FALSE") {
    return rclcpp::ParameterValue(false);
  }
  // Empty text, as from "name:=", becomes an empty string before parse_integer, which expects at
  // least one character.
  if (text.empty()) {
    return rclcpp::ParameterValue(text);
  }
  int64_t integer = 0;
  if (parse_integer(text, integer)) {
    return rclcpp::ParameterValue(static_cast<long long>(integer));
  }
  double real = 0;
  if (parse_double(text, real)) {
    return rclcpp::ParameterValue(real);
  }
  return rclcpp::ParameterValue(text);
}

}  // namespace rclcpp_standin

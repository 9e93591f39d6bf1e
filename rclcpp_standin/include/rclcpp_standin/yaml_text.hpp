// Text helpers shared by the generated message headers of the stand-in.
#ifndef RCLCPP_STANDIN__YAML_TEXT_HPP_
#define RCLCPP_STANDIN__YAML_TEXT_HPP_

#include <string>

namespace rclcpp_standin {

// A double-quoted YAML scalar, so a text with blanks or colons stays one value
// on its output line.
inline std::string quoted_yaml(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace rclcpp_standin

#endif  // RCLCPP_STANDIN__YAML_TEXT_HPP_

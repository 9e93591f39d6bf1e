#ifndef LIMONP_STRING_UTIL_HPP
#define LIMONP_STRING_UTIL_HPP

#include <string>
#include <vector>

namespace limonp {

// Splits at any one of the characters of `pattern`. Two separators in a row
// give an empty field; a separator at the very end gives no empty last field.
// Once `maxsplit` fields are out, the rest of the text is the last field.
inline void Split(const std::string& src, std::vector<std::string>& res, const std::string& pattern,
                  size_t maxsplit = std::string::npos) {
  res.clear();
  size_t start = 0;
  while (start < src.size()) {
    const size_t end = src.find_first_of(pattern, start);
    if (end == std::string::npos || res.size() >= maxsplit) {
      res.push_back(src.substr(start));
      return;
    }
    res.push_back(src.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace limonp

#endif  // LIMONP_STRING_UTIL_HPP

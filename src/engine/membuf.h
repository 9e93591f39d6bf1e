#pragma once
#include <streambuf>

// Read-only stream buffer over one byte range of the model array. It copies
// and owns nothing, and keeps the base class's defaults: reading front to
// back only, no seeking or telling.
class membuf : public std::basic_streambuf<char> {
 public:
  membuf(const char* begin, const char* end) {
    char* b = const_cast<char*>(begin);
    setg(b, b, const_cast<char*>(end));
  }
  ~membuf() override {}
};

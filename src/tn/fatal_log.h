#pragma once
// Fatal messages through glog for code that includes OpenFst, whose own
// logging macros and FLAGS_v clash with glog's in one translation unit.
#include <string>

namespace wetext {

[[noreturn]] void fatal_log(const std::string& message);

}  // namespace wetext

#include "fatal_log.h"

#include <glog/logging.h>

#include <cstdlib>

namespace wetext {

void fatal_log(const std::string& message) {
  LOG(FATAL) << message;
  std::abort();  // not reached: glog aborts after a fatal message
}

}  // namespace wetext

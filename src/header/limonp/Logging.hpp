#ifndef LIMONP_LOGGING_HPP
#define LIMONP_LOGGING_HPP

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

// Checks that must hold in release builds too (allocation, logger set-up):
// they print the usual assertion report and abort.
#define LIMONP_ASSERT(exp) \
  ((exp) ? (void)0 : limonp::AssertFail(#exp, __FILE__, __LINE__, __func__))

#define XLOG(level) limonp::Logger(limonp::LL_##level, __FILE__, __LINE__).Stream()
// The else form keeps a following else from binding to this if.
#define XCHECK(exp) \
  if (exp) {        \
  } else            \
    XLOG(FATAL) << "exp: [" #exp "] false. "

namespace limonp {

enum {
  LL_DEBUG = 0,
  LL_INFO = 1,
  LL_WARN = 2,
  LL_ERROR = 3,
  LL_FATAL = 4,
};

static const char* const LOG_LEVEL_ARRAY[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
static const char* const LOG_TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

[[noreturn]] inline void AssertFail(const char* exp, const char* file, int line, const char* func) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, exp);
  std::fflush(stderr);
  std::abort();
}

// When set, called after a FATAL report in place of the abort; it must not
// return. The fuzz targets count the deliberate fatal exits through it.
using FatalHandler = void (*)();
inline FatalHandler& FatalReportHandler() {
  static FatalHandler handler = nullptr;
  return handler;
}

// One report: the line is assembled here and written whole, with its line
// end, when the logger goes out of scope; FATAL then aborts.
class Logger {
 public:
  Logger(size_t level, const char* filename, int lineno) : level_(level) {
    LIMONP_ASSERT(level_ < sizeof(LOG_LEVEL_ARRAY) / sizeof(*LOG_LEVEL_ARRAY));
    char time_text[32];
    time_t now = std::time(nullptr);
    struct tm tm_buf;
    struct tm* tm_tmp = localtime_r(&now, &tm_buf);
    LIMONP_ASSERT(tm_tmp != nullptr);
    std::strftime(time_text, sizeof(time_text), LOG_TIME_FORMAT, tm_tmp);
    stream_ << time_text << " " << filename << ":" << lineno << " " << LOG_LEVEL_ARRAY[level_]
            << " ";
  }
  ~Logger() {
    stream_ << '\n';
    const std::string text = stream_.str();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    if (level_ == LL_FATAL) {
      if (FatalReportHandler() != nullptr) FatalReportHandler()();
      std::abort();
    }
  }
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  std::ostream& Stream() { return stream_; }

 private:
  size_t level_;
  std::ostringstream stream_;
};

}  // namespace limonp

#endif  // LIMONP_LOGGING_HPP

/*
 * Prints each message unchanged to standard output, ignoring its category, and flushes it at once.
 */
#include "tts_logger.h"

#include <cstdio>

void tts_log(TTS_LOG_CAT_t /*category*/, const char* message) {
  // Passing the message through "%s" keeps any percent sign in it from being read as a format.
  std::printf("%s", message);
  std::fflush(stdout);
}

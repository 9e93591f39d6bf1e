#pragma once

#include <string>

namespace tts {

// Bytes read from the command's standard output at a time.
constexpr size_t kCommandReadChunk = 1023;

// Runs the program, found through PATH, with the text as its one argument,
// without a shell. Its standard output is read to its end and discarded; its
// standard input and error are this process's. Returns once the program has
// ended and been reaped; false when it could not be started. The exit status
// is not judged: the caller looks for the file the program should leave.
bool runSynthesisCommand(const std::string& program, const std::string& text);

}  // namespace tts

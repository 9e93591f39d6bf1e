#pragma once

#include <atomic>
#include <string>

namespace tts {

// Bytes read from the command's standard output at a time.
constexpr size_t kCommandReadChunk = 1023;
// How often a running command is checked for a stop request.
constexpr int kCommandStopCheckMs = 20;
// How long a stopped command may take to end after SIGTERM before its
// process group is killed.
constexpr int kCommandTerminateGraceMs = 500;

// Runs the program, found through PATH, with the text as its one argument,
// without a shell, in a process group of its own. Its standard output is read
// to its end and discarded; its standard input and error are this process's.
// Returns once the program has ended and been reaped; false when it could not
// be started. When `stop` becomes true meanwhile, the group gets SIGTERM, and
// SIGKILL after the grace, before the program is reaped. The exit status is
// not judged: the caller looks for the file the program should leave.
bool runSynthesisCommand(const std::string& program, const std::string& text,
                         const std::atomic<bool>& stop);

}  // namespace tts

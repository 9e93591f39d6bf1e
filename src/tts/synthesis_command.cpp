#include "synthesis_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace tts {
namespace {

// True once the child has exited; it is left a zombie, so its group (whose
// id is its pid) cannot be reused until it is reaped.
bool hasExited(pid_t child) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == child;
}

void reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// SIGTERM to the whole group, SIGKILL to what is left after the grace.
void terminateGroup(pid_t child) {
  kill(-child, SIGTERM);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandTerminateGraceMs);
  while (!hasExited(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(-child, SIGKILL);
}

// Reads the output to its end and waits for the child, looking at the stop
// request between short waits.
void superviseUntilEnd(pid_t child, int output, const std::atomic<bool>& stop) {
  char buffer[kCommandReadChunk];
  bool output_open = true;
  while (true) {
    if (stop.load()) {
      terminateGroup(child);
      return;
    }
    if (!output_open) {
      // The output may close before the program ends.
      if (hasExited(child)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(kCommandStopCheckMs));
      continue;
    }
    pollfd ready{output, POLLIN, 0};
    if (poll(&ready, 1, kCommandStopCheckMs) <= 0) continue;
    const ssize_t got = read(output, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) output_open = false;
  }
}

}  // namespace

bool runSynthesisCommand(const std::string& program, const std::string& text,
                         const std::atomic<bool>& stop) {
  int pipe_fds[2];
  // Close-on-exec, so no other child inherits the pipe and keeps it open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // A group of its own, so that a stop reaches whatever the program started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Whatever the playback thread blocks and however the node was started
  // (SIGPIPE ignored by systemd), the program starts with no signal blocked
  // and SIGPIPE at its default.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &broken_pipe);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::string program_arg = program;
  std::string text_arg = text;
  char* argv[] = {program_arg.data(), text_arg.data(), nullptr};
  pid_t child = 0;
  const int spawn_error =
      posix_spawnp(&child, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawn_error != 0) {
    close(pipe_fds[0]);
    return false;
  }
  superviseUntilEnd(child, pipe_fds[0], stop);
  close(pipe_fds[0]);
  reap(child);
  return true;
}

}  // namespace tts

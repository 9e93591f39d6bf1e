#include "synthesis_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tts {
namespace {

void discardUntilEnd(int fd) {
  char buffer[kCommandReadChunk];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

void reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool runSynthesisCommand(const std::string& program, const std::string& text) {
  int pipe_fds[2];
  // Close-on-exec, so no other child inherits the pipe and keeps it open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);

  std::string program_arg = program;
  std::string text_arg = text;
  char* argv[] = {program_arg.data(), text_arg.data(), nullptr};
  pid_t child = 0;
  const int spawn_error = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawn_error != 0) {
    close(pipe_fds[0]);
    return false;
  }
  discardUntilEnd(pipe_fds[0]);
  close(pipe_fds[0]);
  reap(child);
  return true;
}

}  // namespace tts

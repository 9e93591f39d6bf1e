// Shared helpers of the node tests: temporary directories, the private
// PulseAudio server, ALSA file devices, log and status recorders, an
// in-process node and a node process.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "cache_file.h"
#include "tts.h"

namespace tts_test {

using namespace std::chrono_literals;

// How long a test waits for an event: a limit that only a hang reaches.
constexpr std::chrono::seconds kHangLimit{60};

// Points ALSA and PulseAudio at the server that the ctest fixture started.
void usePrivatePulse();
// Points them at a server started by tests/tts/pulse_fixture.sh in `dir`.
void usePulseServerAt(const std::string& dir);

// A PulseAudio server of one test's own (tests/tts/pulse_fixture.sh), which
// the test may kill, stop and start again without touching the other tests'
// one. Point ALSA at it with usePulseServerAt(dir()).
class PulseServer {
 public:
  explicit PulseServer(std::string dir);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  const std::string& dir() const { return dir_; }
  void start();
  // Ends the server: as in a crash (SIGKILL, no word to its clients), or as
  // a restart does (SIGTERM).
  void kill(int signal_number = SIGKILL);
  // Holds the server (SIGSTOP): its clients wait for answers that do not
  // come, until resume().
  void pause();
  void resume();

 private:
  pid_t pid() const;
  std::string dir_;
  bool paused_ = false;
};

// A fresh directory under the build tree, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
// Every file and directory under a directory, as sorted relative paths.
std::vector<std::string> listTree(const std::string& dir);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Raw little-endian float samples, as the file device writes them.
std::vector<float> floatsOf(const std::string& bytes);

// Texts that can have no cache file of their own, each with a part of the
// reason given for refusing it.
std::vector<std::pair<std::string, std::string>> textsWithoutACacheFileOfTheirOwn();

// Texts whose cache file name would leave the cache directory or end before
// the text does, each with a part of the reason given for refusing it.
std::vector<std::pair<std::string, std::string>> textsThatNameNoFileInTheCache();

// A text whose cache file cannot exist once another text is cached.
struct CacheConflict {
  std::string cached;   // the text cached first
  std::string text;     // the text then refused
  std::string message;  // a part of the reason given
};
std::vector<CacheConflict> textsInConflictWithTheCache();

// Writes the cache file of a text: rows of a constant sample value.
void writeCache(const std::string& dir, const std::string& text,
                const std::vector<size_t>& row_sizes, float value = 0.25f);
// Rows holding `seconds` of audio at a rate, in rows of 2400 samples.
std::vector<size_t> rowsForSeconds(double seconds, unsigned rate);

// True while the process exists and is not a zombie.
bool processRunning(pid_t pid);
// The processes whose parent is `pid`.
std::vector<pid_t> childrenOf(pid_t pid);
// Waits until the process has a child; -1 on the timeout.
pid_t waitForChild(pid_t pid, std::chrono::milliseconds timeout);
// Waits until the process no longer runs; false on the timeout.
bool waitUntilGone(pid_t pid, std::chrono::milliseconds timeout);
// Ends the test binary with a report of a hang: the message, what the node
// logged, this process's threads and the processes below it with their
// states. A thread that hangs cannot be joined, so the binary cannot go on.
class LogRecorder;
[[noreturn]] void reportHang(const std::string& message, const LogRecorder& log);
// The process ids a fake command wrote to a file, once the file is there.
std::vector<pid_t> waitForPids(const std::string& path, std::chrono::milliseconds timeout);

// An ALSA device that writes the raw bytes played into a file, at once.
std::string fileDevice(const std::string& path);

// Programs standing in for pellucor_tts_tool (tests/tts/fake_commands).
std::string fakeCommandDir(const std::string& kind);
std::string fakeCommand(const std::string& kind);

struct LogLine {
  int severity;
  std::string text;
};

// Collects the node's log lines while alive.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  std::vector<LogLine> lines() const;
  std::vector<std::string> texts() const;
  int count(const std::string& text) const;
  int countErrors() const;
  bool contains(const std::string& text) const { return count(text) > 0; }
  // Waits until a line equal to the text has been logged.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LogLine> lines_;
};

struct Status {
  bool speaking;
  int id;
  bool operator==(const Status& other) const {
    return speaking == other.speaking && id == other.id;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Status& s) {
  return out << "{" << s.speaking << ", " << s.id << "}";
}

// Subscribes to "speak_status" on a node.
class StatusRecorder {
 public:
  explicit StatusRecorder(const std::shared_ptr<rclcpp::Node>& node);
  std::vector<Status> statuses() const;
  // Waits for the message {speaking, id}.
  bool waitFor(Status status, std::chrono::milliseconds timeout);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Status> statuses_;
  std::shared_ptr<void> subscription_;
};

// rclcpp started with parameter overrides, the node "tts" and its control
// block; the status recorder is subscribed before the start-up phrase plays.
class NodeHarness {
 public:
  NodeHarness(const std::vector<std::string>& parameters, tts::TTSHooks hooks = tts::TTSHooks());
  ~NodeHarness();
  tts::TTSControlBlock& block() { return *block_; }
  rclcpp::Node& node() { return *node_; }
  StatusRecorder& status() { return *status_; }
  // Calls the service callback as the executor does; returns the response.
  std::shared_ptr<tts::Speak::Response> request(const std::string& text, bool* result = nullptr);

 private:
  std::shared_ptr<rclcpp::Node> node_;
  std::unique_ptr<StatusRecorder> status_;
  std::unique_ptr<tts::TTSControlBlock> block_;
};

// Starts rclcpp with "--ros-args -p ..." for each "name:=value".
void initRclcpp(const std::vector<std::string>& parameters);

// Hooks for tests on a device without timing: no pauses, the given command.
tts::TTSHooks quietHooks(const std::string& command = "/nonexistent/pellucor_tts_tool");

// How a node process is started beyond its arguments and environment.
struct NodeProcessOptions {
  // SIGPIPE ignored in the node, as systemd (IgnoreSIGPIPE=yes) starts it.
  bool broken_pipe_ignored = false;
  // Standard error a pipe nobody reads: each log line meets a broken pipe.
  bool errors_unread = false;
};

// tts_node as a child process with pipes on its three standard streams.
class NodeProcess {
 public:
  NodeProcess(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
              const NodeProcessOptions& options = NodeProcessOptions());
  ~NodeProcess();
  void writeLine(const std::string& line);
  void closeInput();
  // Waits until standard output / error contains the text, from the byte
  // `from` on.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
  bool waitForErrors(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
  void interrupt();
  void signal(int signal_number);
  // Waits for the process; its exit status, or 128 + signal.
  int wait(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }
  std::string output() const;
  std::string errors() const;

 private:
  void readStreams();
  bool waitForText(std::string NodeProcess::*stream, const std::string& text,
                   std::chrono::milliseconds timeout, size_t from);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  int errors_fd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::string errors_;
  bool streams_closed_ = false;
  std::unique_ptr<std::thread> reader_;
};

}  // namespace tts_test

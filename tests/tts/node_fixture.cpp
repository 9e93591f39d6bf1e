/*
 * Test support for a speech node: it points PulseAudio clients at a private server that a shell
 * script starts and stops, makes and removes scratch directories, writes cache files and lists
 * texts the cache must reject, and reads /proc to find, wait for and describe processes.
 * LogRecorder and StatusRecorder collect log lines and status messages under a mutex and wake
 * waiters through a condition variable, so a test can wait for one line or status. NodeHarness
 * runs the node in this process, building ROS state before the control block and tearing it down
 * in reverse. NodeProcess spawns the node executable on three pipes, and a reader thread fills its
 * output and error buffers until both pipes close.
 */
#include "node_fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "rclcpp_standin/testing.hpp"

// posix_spawn below gets a copy of this environment with the test's extra variables merged in.
extern char** environ;

#if defined(__SANITIZE_THREAD__)
// PulseAudio's client library moves audio and packets through shared-memory
// ring buffers between its own threads; its code is not instrumented, and
// ThreadSanitizer reports the copies into those buffers as races.
extern "C" const char* __tsan_default_suppressions() {
  // Each line is a ThreadSanitizer suppression of the form "race:" followed by a library name
  // pattern.
  return "race:libpulsecommon\nrace:libpulse.so\n";
}
#endif

namespace tts_test {

void usePrivatePulse() { usePulseServerAt(TTS_PULSE_DIR); }

// The third argument of 1 overwrites inherited values, so clients created afterwards find the
// server under dir even when the environment already names another one.
void usePulseServerAt(const std::string& dir) {
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (dir + "/run/pulse").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + dir + "/run/pulse/native").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("HOME", (dir + "/home").c_str(), 1);
  // Without a latency asked for, the null sink renders up to 2 s ahead and
  // takes short playbacks at once; with it, playback runs in real time.
  setenv("PULSE_LATENCY_MSEC", "30", 1);
}

namespace {

std::string pulseFixtureScript() { return std::string(TTS_TEST_DIR) + "/pulse_fixture.sh"; }

}  // namespace

// The server is started in the constructor; if start() throws, no destructor runs and no stop is
// attempted.
PulseServer::PulseServer(std::string dir) : dir_(std::move(dir)) { start(); }

PulseServer::~PulseServer() {
  // A server stopped by pause() is continued first, so the stop script deals with a running
  // process.
  if (paused_) resume();
  // The script's exit status is ignored and its output discarded, because a destructor must not
  // throw.
  std::system((pulseFixtureScript() + " stop '" + dir_ + "' >/dev/null 2>&1").c_str());
}

void PulseServer::start() {
  if (std::system((pulseFixtureScript() + " start '" + dir_ + "' >/dev/null").c_str()) != 0) {
    throw std::runtime_error("pulseaudio did not start in " + dir_);
  }
}

// readFile gives "" for a missing pid file, and std::stoi then throws.
pid_t PulseServer::pid() const { return std::stoi(readFile(dir_ + "/pulseaudio.pid")); }

void PulseServer::kill(int signal_number) {
  const pid_t server = pid();
  // A stopped process does not act on most signals until continued, so it is resumed before the
  // signal is sent.
  if (paused_) resume();
  ::kill(server, signal_number);
  if (!waitUntilGone(server, kHangLimit)) {
    throw std::runtime_error("pulseaudio survived signal " + std::to_string(signal_number));
  }
  // Its pid may be taken by another process now.
  unlink((dir_ + "/pulseaudio.pid").c_str());
}

void PulseServer::pause() {
  ::kill(pid(), SIGSTOP);
  // paused_ tells kill() and the destructor to send SIGCONT first.
  paused_ = true;
}

void PulseServer::resume() {
  ::kill(pid(), SIGCONT);
  paused_ = false;
}

TempDir::TempDir() {
  std::string pattern = std::string(TTS_TEST_WORK_DIR) + "/tmp-XXXXXX";
  // mkdtemp replaces the X's in place, so the filled-in name is read back from pattern.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // FTW_DEPTH visits a directory's entries before the directory, so each is empty when removed;
  // FTW_PHYS removes symlinks rather than following them, and a failing remove() stops the walk.
  nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Both a file that cannot be opened and a failed write leave the stream failed and throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> listTree(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    paths.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  // Sorting makes the listing independent of directory order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  // A missing or unreadable file gives an empty string, the same as an empty file.
  return out.str();
}

bool fileExists(const std::string& path) {
  struct stat info {};
  // stat follows symlinks, so a dangling link reads as absent.
  return stat(path.c_str(), &info) == 0;
}

std::vector<float> floatsOf(const std::string& bytes) {
  std::vector<float> out(bytes.size() / 4);
  // Bytes are copied as native-endian 32-bit floats; 10 bytes give 2 floats and the trailing 2 are
  // dropped. memcpy avoids any alignment demand on the string's buffer.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

namespace {

// 17 components of 250 bytes: each fits a name, together no path.
std::string seventeenLongComponents() {
  std::string text;
  for (int i = 0; i < 17; ++i)
    text += (i ? "/" : "") + std::string(250, static_cast<char>('a' + i));
  return text;
}

}  // namespace

// Each pair holds a text and a fragment of the error expected for it; 90 hanzi of 3 UTF-8 bytes
// each make the 270-byte component.
std::vector<std::pair<std::string, std::string>> textsWithoutACacheFileOfTheirOwn() {
  std::string ninety_hanzi;
  for (int i = 0; i < 90; ++i) ninety_hanzi += "字";
  return {
      {"3//4", "empty path component"},
      {"/3/4", "empty path component"},
      {"3/./4", "\".\" path component"},
      {"./3/4", "\".\" path component"},
      {"3/4/.", "\".\" path component"},
      {ninety_hanzi, "path component of 270 bytes is longer than"},
      {"dir/" + std::string(256, 'x'), "path component of 256 bytes is longer than"},
      {seventeenLongComponents(), "does not fit the file system's limit"},
  };
}

std::vector<std::pair<std::string, std::string>> textsThatNameNoFileInTheCache() {
  const std::string leaves = "\"..\" path component would leave the cache directory";
  return {
      {"..", leaves},
      {"../escape", leaves},
      {"a/../b", leaves},
      {"a/..", leaves},
      {std::string("a\0b", 3), "it holds a NUL byte"},
  };
}

std::vector<CacheConflict> textsInConflictWithTheCache() {
  // Each entry holds two texts whose cache paths collide, one wanting a file where the other needs
  // a directory, and the expected message.
  return {
      {"three", "three/quarters", "\"three\" is the cache file of another text"},
      {"a/b", "a/b/c/d", "\"a/b\" is the cache file of another text"},
      {"one/half", "one", "it is a directory of other texts' files"},
  };
}

void writeCache(const std::string& dir, const std::string& text,
                const std::vector<size_t>& row_sizes, float value) {
  tts::AudioRows rows;
  // Each row holds size copies of value.
  for (size_t size : row_sizes) rows.emplace_back(size, value);
  std::string error;
  if (!tts::writeCacheFile(dir, text, rows, error)) throw std::runtime_error(error);
}

std::vector<size_t> rowsForSeconds(double seconds, unsigned rate) {
  // The product is truncated toward zero; 0.5 s at 16000 Hz gives 8000 samples, split into rows
  // 2400, 2400, 2400, 800. Less than one sample gives no rows.
  size_t remaining = static_cast<size_t>(seconds * rate);
  std::vector<size_t> rows;
  while (remaining > 0) {
    rows.push_back(std::min<size_t>(remaining, 2400));
    remaining -= rows.back();
  }
  return rows;
}

namespace {

// The fields of a /proc entry's stat that the tests read.
struct ProcessStat {
  std::string pid_and_name;  // "1234 (name)"
  char state = '?';          // '?' when the entry is gone
  pid_t parent = -1;
};

ProcessStat readProcessStat(const std::string& dir) {
  const std::string stat = readFile(dir + "/stat");
  ProcessStat fields;
  // The name may hold blanks and parentheses: it ends at the last ')'.
  const size_t name_end = stat.rfind(')');
  // A gone entry reads as "", so fields keep their defaults, state '?'. Skipping ") " leaves the
  // state and parent pid as the next two fields.
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return fields;
  fields.pid_and_name = stat.substr(0, name_end + 1);
  std::istringstream rest(stat.substr(name_end + 2));
  rest >> fields.state >> fields.parent;
  return fields;
}

}  // namespace

bool processRunning(pid_t pid) {
  const char state = readProcessStat("/proc/" + std::to_string(pid)).state;
  // A zombie has exited but not been reaped, so it does not count as running.
  return state != '?' && state != 'Z';
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only numeric /proc names are processes; an entry that vanishes mid-scan reads with parent -1
    // and is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readProcessStat(entry.path().string()).parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

pid_t waitForChild(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::vector<pid_t> children = childrenOf(pid);
    // /proc is checked at least once even with a zero timeout; the first child in /proc order is
    // returned, or -1 after the deadline.
    if (!children.empty()) return children.front();
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(1ms);
  }
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 5 ms; false only if the process still runs after the deadline.
  while (processRunning(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

namespace {

// "pid (name) state wchan: command line" of a /proc entry.
std::string describeProcess(const std::string& dir) {
  const ProcessStat stat = readProcessStat(dir);
  std::string command = readFile(dir + "/cmdline");
  // cmdline separates arguments with NUL bytes; wchan names the kernel function the task is
  // waiting in.
  std::replace(command.begin(), command.end(), '\0', ' ');
  return stat.pid_and_name + " " + stat.state + " " + readFile(dir + "/wchan") + ": " + command;
}

}  // namespace

void reportHang(const std::string& message, const LogRecorder& log) {
  std::ostringstream report;
  report << "HANG: " << message << "\nThe node logged:\n";
  for (const auto& text : log.texts()) report << "  " << text << "\n";
  report << "Threads of this process:\n";
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    report << "  " << describeProcess(task.path().string()) << "\n";
  }
  report << "Processes below it:\n";
  std::vector<pid_t> family = {getpid()};
  // family grows while it is walked, so indices rather than iterators are used; this visits every
  // descendant breadth first.
  for (size_t at = 0; at < family.size(); ++at) {
    for (const pid_t child : childrenOf(family[at])) {
      family.push_back(child);
      report << "  " << describeProcess("/proc/" + std::to_string(child)) << "\n";
    }
  }
  std::fputs(report.str().c_str(), stdout);
  // _Exit does not flush stdio buffers, so the report is flushed first.
  std::fflush(stdout);
  // What is left would hold the test's output open.
  for (size_t at = 1; at < family.size(); ++at) kill(family[at], SIGKILL);
  // Exits with status 1 without running destructors or atexit handlers; this function never
  // returns.
  std::_Exit(1);
}

std::vector<pid_t> waitForPids(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 10 ms; after the deadline a still-missing file reads as "" and gives no pids.
  while (!fileExists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::istringstream in(readFile(path));
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

std::string fileDevice(const std::string& path) { return "file:FILE=" + path + ",FORMAT=raw"; }

std::string fakeCommandDir(const std::string& kind) {
  return std::string(TTS_TEST_DIR) + "/fake_commands/" + kind;
}

std::string fakeCommand(const std::string& kind) {
  // Each kind has its own directory holding an executable of the same name, so a test picks a
  // fake's behaviour by directory.
  return fakeCommandDir(kind) + "/pellucor_tts_tool";
}

LogRecorder::LogRecorder() {
  // The sink may be called from other threads, so each append takes the mutex and wakes every
  // waiter; the destructor removes the sink again.
  rclcpp_standin::set_log_sink(
      [this](rclcpp_standin::LogSeverity severity, const std::string&, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({severity, text});
        changed_.notify_all();
      });
}

LogRecorder::~LogRecorder() { rclcpp_standin::set_log_sink(nullptr); }

std::vector<LogLine> LogRecorder::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy is returned, so callers iterate without holding the lock.
  return lines_;
}

std::vector<std::string> LogRecorder::texts() const {
  std::vector<std::string> texts;
  for (const auto& line : lines()) texts.push_back(line.text);
  return texts;
}

int LogRecorder::count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& line : lines_) n += line.text == text;
  return n;
}

int LogRecorder::countErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& line : lines_) n += line.severity == rclcpp_standin::LOG_SEVERITY_ERROR;
  return n;
}

bool LogRecorder::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Lines logged before the call also count; call clear() first to wait only for new ones. false
  // means the timeout passed.
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_) {
      if (line.text == text) return true;
    }
    return false;
  });
}

void LogRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

StatusRecorder::StatusRecorder(const std::shared_ptr<rclcpp::Node>& node) {
  // The subscription keeps up to 100 messages; each is recorded as its speaking flag and id.
  subscription_ = node->create_subscription<tts::SpeakStatus>(
      "speak_status", rclcpp::QoS(100), [this](std::shared_ptr<const tts::SpeakStatus> message) {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.push_back({message->speaking, message->id});
        changed_.notify_all();
      });
}

std::vector<Status> StatusRecorder::statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

bool StatusRecorder::waitFor(Status status, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Statuses received before the call also count, as in LogRecorder::waitFor.
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& s : statuses_) {
      if (s == status) return true;
    }
    return false;
  });
}

void StatusRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  statuses_.clear();
}

void initRclcpp(const std::vector<std::string>& parameters) {
  std::vector<std::string> args = {"tts_node", "--ros-args"};
  for (const auto& parameter : parameters) {
    args.push_back("-p");
    args.push_back(parameter);
  }
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  // The c_str pointers stay valid because args lives until init returns.
  rclcpp::init(static_cast<int>(argv.size()), argv.data());
}

tts::TTSHooks quietHooks(const std::string& command) {
  tts::TTSHooks hooks;
  // The pause hook is replaced by a no-op.
  hooks.pause = [](unsigned) {};
  hooks.synthesis_command = command;
  return hooks;
}

NodeHarness::NodeHarness(const std::vector<std::string>& parameters, tts::TTSHooks hooks) {
  initRclcpp(parameters);
  node_ = std::make_shared<rclcpp::Node>("tts");
  // The status recorder subscribes before the control block exists, so it can see the block's
  // first status.
  status_ = std::make_unique<StatusRecorder>(node_);
  try {
    block_ = std::make_unique<tts::TTSControlBlock>(node_, std::move(hooks));
  } catch (...) {
    // A throwing constructor runs no destructor, so the init done above is undone here.
    rclcpp::shutdown();
    throw;
  }
}

NodeHarness::~NodeHarness() {
  // The control block is destroyed while ROS is still initialised.
  block_.reset();
  rclcpp::shutdown();
}

std::shared_ptr<tts::Speak::Response> NodeHarness::request(const std::string& text, bool* result) {
  auto request = std::make_shared<tts::Speak::Request>();
  request->text = text;
  auto response = std::make_shared<tts::Speak::Response>();
  // The service callback is called directly, without ROS transport; result, when given, receives
  // its return value.
  const bool accepted = block_->serviceCallback(request, response);
  if (result) *result = accepted;
  return response;
}

NodeProcess::NodeProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env,
                         const NodeProcessOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC closes the parent's pipe ends in the child at exec; the copies dup2 makes on
  // descriptors 0, 1 and 2 do not carry the flag and stay open.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> all_args = {TTS_NODE_EXE};
  all_args.insert(all_args.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all_args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  // The extra variables replace those of this process with the same name.
  auto overridden = [&](const std::string& entry) {
    // The name keeps its '=', so "PATH=" does not match "PATHX="; an entry without '=' gives an
    // empty name, which matches any extra entry.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const auto& extra : extra_env) {
      if (extra.compare(0, name.size(), name) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!overridden(*e)) env_strings.push_back(*e);
  }
  for (const auto& extra : extra_env) env_strings.push_back(extra);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // An ignored signal stays ignored in the child.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction broken_pipe_action {};
  // An ignored SIGPIPE is inherited across exec, so it is ignored only around the spawn and the
  // old action restored after.
  if (options.broken_pipe_ignored) sigaction(SIGPIPE, &ignore, &broken_pipe_action);
  const int spawned = posix_spawn(&pid_, TTS_NODE_EXE, &actions, nullptr, argv.data(), envp.data());
  if (options.broken_pipe_ignored) sigaction(SIGPIPE, &broken_pipe_action, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so its reads see end of file once every writer in the
  // child's family has closed them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (options.errors_unread) {
    // With no reader left, the child's writes to standard error fail with EPIPE or raise SIGPIPE.
    close(err[0]);
    err[0] = -1;
  }
  if (spawned != 0) throw std::runtime_error("cannot start tts_node");
  input_ = in[1];
  output_fd_ = out[0];
  errors_fd_ = err[0];
  // The reader thread starts only after every descriptor it uses has been stored.
  reader_ = std::make_unique<std::thread>([this] { readStreams(); });
}

NodeProcess::~NodeProcess() {
  // An unreaped child is killed and waited for up to 5 s; the reader joins only after both pipes
  // reach end of file.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    wait(5000ms);
  }
  closeInput();
  if (reader_) reader_->join();
  close(output_fd_);
  if (errors_fd_ >= 0) close(errors_fd_);
}

void NodeProcess::readStreams() {
  bool out_open = true, err_open = errors_fd_ >= 0;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? output_fd_ : -1, POLLIN, 0},
                     {err_open ? errors_fd_ : -1, POLLIN, 0}};
    // Entries with fd -1 are ignored by poll, and the wait has no timeout; a failed poll, such as
    // one interrupted by a signal, is retried.
    if (poll(fds, 2, -1) < 0) continue;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      std::lock_guard<std::mutex> lock(mutex_);
      // A read of zero bytes or an error marks that stream closed; a hung-up pipe also reports
      // revents and reads as zero here.
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? output_ : errors_).append(buffer, static_cast<size_t>(got));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Set only after both streams have ended.
  streams_closed_ = true;
  changed_.notify_all();
}

void NodeProcess::writeLine(const std::string& line) {
  const std::string bytes = line + "\n";
  size_t done = 0;
  while (done < bytes.size()) {
    // Partial writes are continued from where they stopped; a failed write throws.
    const ssize_t put = write(input_, bytes.data() + done, bytes.size() - done);
    if (put <= 0) throw std::runtime_error("cannot write to tts_node");
    done += static_cast<size_t>(put);
  }
}

void NodeProcess::closeInput() {
  if (input_ >= 0) close(input_);
  // Resetting to -1 makes a second call a no-op, as the destructor relies on.
  input_ = -1;
}

bool NodeProcess::waitForText(std::string NodeProcess::*stream, const std::string& text,
                              std::chrono::milliseconds timeout, size_t from) {
  std::unique_lock<std::mutex> lock(mutex_);
  // from skips earlier text, e.g. an output().size() taken before an action limits the search to
  // what came after it.
  return changed_.wait_for(lock, timeout,
                           [&] { return (this->*stream).find(text, from) != std::string::npos; });
}

bool NodeProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                size_t from) {
  return waitForText(&NodeProcess::output_, text, timeout, from);
}

bool NodeProcess::waitForErrors(const std::string& text, std::chrono::milliseconds timeout,
                                size_t from) {
  return waitForText(&NodeProcess::errors_, text, timeout, from);
}

void NodeProcess::interrupt() { signal(SIGINT); }

void NodeProcess::signal(int signal_number) { kill(pid_, signal_number); }

int NodeProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // A signalled child reports 128 plus the signal, e.g. 137 for SIGKILL; once reaped, later
      // calls return the stored status at once.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // -1 means the child was still running at the deadline.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

std::string NodeProcess::output() const {
  // The buffer is copied under the lock the reader thread appends under.
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::string NodeProcess::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

}  // namespace tts_test

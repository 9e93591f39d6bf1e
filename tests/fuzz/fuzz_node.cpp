// The node's outside inputs: launch-time parameter overrides (one
// "name:=value" a line), a cache file and a request text, separated by
// fuzz::kPartSeparator. The cache file reader runs on the file alone; then
// the node starts with the overrides on the ALSA "null" device, answers the
// request and plays it, from the cache file when the text names it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cache_file.h"
#include "fuzz_support.h"
#include "tts.h"

namespace {

std::string g_dir;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_node: %s\n", what);
  std::abort();
}

void checkCacheFile(const std::string& path, const std::string& bytes) {
  const tts::CacheFileContents contents = tts::readCacheFile(path);
  if (contents.status != tts::CacheFileStatus::ok) {
    if (!contents.rows.empty()) fail("rows from a refused cache file");
    return;
  }
  uint64_t samples = 0;
  for (const auto& row : contents.rows) samples += row.size();
  if (contents.rows.size() != contents.row_count ||
      8 + 8 * contents.row_count + 4 * samples > bytes.size()) {
    fail("rows that the cache file does not hold");
  }
}

// A text the playback may look up as a file of its own in the cache
// directory: one plain path component.
bool isPlainName(const std::string& text) {
  return !text.empty() && text.size() < 200 && text != "." && text != ".." &&
         text.find('/') == std::string::npos && text.find('\0') == std::string::npos;
}

void removeDirectory() {
  if (!g_dir.empty()) {
    std::remove((g_dir + "/cache.bin").c_str());
    rmdir(g_dir.c_str());
  }
}

tts::TTSHooks fuzzHooks() {
  tts::TTSHooks hooks;
  hooks.pause = [](unsigned) {};
  hooks.now = [] { return time_t{100}; };
  // The playback runs on this thread, called below; no thread is started.
  hooks.start_thread = [](pthread_t*, void* (*)(void*), void*) { return EAGAIN; };
  hooks.synthesis_command = "/nonexistent/pellucor_tts_tool";
  return hooks;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initialize("fuzz_node");
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_node.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) fail("no temporary directory");
  g_dir = pattern;
  std::atexit(&removeDirectory);
  return 0;
}

namespace {

void runInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzz::split(data, size, fuzz::kPartSeparator, 3);
  parts.resize(3);
  const std::string& cache = parts[1];
  const std::string& text = parts[2];

  const std::string cache_path = g_dir + "/cache.bin";
  writeFile(cache_path, cache);
  checkCacheFile(cache_path, cache);
  tts::hasParentDirectoryComponent(text);

  std::vector<std::string> args = {"tts_node", "--ros-args"};
  for (const std::string& line :
       fuzz::split(reinterpret_cast<const uint8_t*>(parts[0].data()), parts[0].size(), "\n", 64)) {
    if (line.find('\0') != std::string::npos) continue;  // no such argument on a command line
    args.push_back("-p");
    args.push_back(line);
  }
  // Devices and the cache directory stay fixed: a device name is an ALSA
  // configuration that may name files to write.
  for (const char* prefix : {"", "tts:"}) {
    for (const std::string& fixed :
         {std::string("speaker_device_name:=null"), std::string("mixer_device_name:=null"),
          "wav_path:=" + g_dir}) {
      args.push_back("-p");
      args.push_back(prefix + fixed);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());

  const bool cached = isPlainName(text) && !tts::hasParentDirectoryComponent(text);
  if (cached) writeFile(g_dir + "/" + text, cache);
  try {
    rclcpp::init(static_cast<int>(argv.size()), argv.data());
    auto node = std::make_shared<rclcpp::Node>("tts");
    tts::TTSControlBlock block(node, fuzzHooks());
    auto request = std::make_shared<tts::Speak::Request>();
    auto response = std::make_shared<tts::Speak::Response>();
    request->text = text;
    block.serviceCallback(request, response);
    if (!text.empty()) tts::TTSControlBlock::speak(text, 0, &block, 0);
  } catch (const std::exception&) {
    // a refused override or a device that does not start: the node's
    // orderly start-up failure
  }
  rclcpp::shutdown();
  if (cached) std::remove((g_dir + "/" + text).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::guarded([&] { runInput(data, size); });
  return 0;
}

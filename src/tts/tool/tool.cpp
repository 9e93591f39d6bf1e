#include "tool.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tts {
namespace {

bool parseInteger(const char* text, long min, long max, long& value) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
  value = parsed;
  return true;
}

bool parseScale(const char* text, float& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const float parsed = std::strtof(text, &end);
  if (*end != '\0' || !(parsed > 0.0f) || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// An optional integer variable; absent leaves the default.
bool optionalInteger(const Environment& environment, const char* name, long min, long max,
                     long& value, std::string& error) {
  const char* text = environment(name);
  if (!text) return true;
  if (parseInteger(text, min, max, value)) return true;
  error = std::string(name) + " must be an integer from " + std::to_string(min) + " to " +
          std::to_string(max);
  return false;
}

// Runs the engine and converts its samples; a failed allocation or any other
// exception is a failed synthesis, not a crash.
bool synthesizeRows(const Synthesize& synthesize, const ToolConfig& config, const std::string& text,
                    AudioRows& rows, std::string& error) {
  try {
    std::vector<int16_t> pcm;
    if (!synthesize(config, text, pcm, error)) return false;
    rows = pcmToCacheRows(pcm, config);
    return true;
  } catch (const std::exception& failure) {
    error = failure.what();
  } catch (...) {
    error = "unknown failure";
  }
  return false;
}

// Writes the cache file so that a node stopping its command gets the whole
// file or none, never a temporary file or a directory left behind: the bytes
// go to a file without a name first, which a stopping signal may interrupt,
// and only its placing, which takes no time, holds those signals back.
class StoppingSignalsHeld {
 public:
  StoppingSignalsHeld() {
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopping, &previous_);
  }
  ~StoppingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  StoppingSignalsHeld(const StoppingSignalsHeld&) = delete;
  StoppingSignalsHeld& operator=(const StoppingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

bool writeUninterrupted(const ToolConfig& config, const std::string& text, const AudioRows& rows,
                        std::string& error) {
  try {
    CacheFileWriter writer(config.cache_dir, text, rows);
    StoppingSignalsHeld held;
    return writer.commit(error);
  } catch (const std::exception& failure) {
    error = std::string("cannot write the cache file: ") + failure.what();
  }
  return false;
}

// The node holds the reading end of the output pipe as long as it lives,
// and no one else has it: a pipe without a reader means the node is gone.
bool outputStillRead() {
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return true;
  pollfd output{STDOUT_FILENO, POLLOUT, 0};
  return poll(&output, 1, 0) < 0 || !(output.revents & POLLERR);
}

}  // namespace

bool endWithParent() {
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return true;
  // A parent that ended before the request took effect sent nothing.
  return getppid() == parent && outputStillRead();
}

bool readToolConfig(const Environment& environment, ToolConfig& config, std::string& error) {
  const char* model = environment("PELLUCOR_TTS_MODEL");
  const char* cache = environment("PELLUCOR_TTS_CACHE_DIR");
  if (!model || !*model) {
    error = "PELLUCOR_TTS_MODEL is not set";
    return false;
  }
  if (!cache || !*cache) {
    error = "PELLUCOR_TTS_CACHE_DIR is not set";
    return false;
  }
  config.model_path = model;
  config.cache_dir = cache;

  long speaker = config.speaker, rate = config.rate, channels = config.channels;
  long row_frames = static_cast<long>(config.row_frames);
  if (!optionalInteger(environment, "PELLUCOR_TTS_SPEAKER", 0, 1 << 20, speaker, error) ||
      !optionalInteger(environment, "PELLUCOR_TTS_RATE", 1000, 384000, rate, error) ||
      !optionalInteger(environment, "PELLUCOR_TTS_CHANNELS", 1, 32, channels, error) ||
      !optionalInteger(environment, "PELLUCOR_TTS_ROW_FRAMES", 1, 1 << 24, row_frames, error)) {
    return false;
  }
  if (const char* scale = environment("PELLUCOR_TTS_LENGTH_SCALE")) {
    if (!parseScale(scale, config.length_scale)) {
      error = "PELLUCOR_TTS_LENGTH_SCALE must be a number greater than 0";
      return false;
    }
  }
  config.speaker = static_cast<int>(speaker);
  config.rate = static_cast<unsigned>(rate);
  config.channels = static_cast<unsigned>(channels);
  config.row_frames = static_cast<size_t>(row_frames);
  return true;
}

AudioRows pcmToCacheRows(const std::vector<int16_t>& pcm, const ToolConfig& config) {
  AudioRows rows;
  if (pcm.empty()) return rows;
  const size_t frames =
      static_cast<size_t>(static_cast<uint64_t>(pcm.size()) * config.rate / kEngineRate);
  const double step = static_cast<double>(kEngineRate) / config.rate;
  for (size_t first = 0; first < frames; first += config.row_frames) {
    const size_t count = std::min(config.row_frames, frames - first);
    std::vector<float> row(count * config.channels);
    for (size_t i = 0; i < count; ++i) {
      const double position = static_cast<double>(first + i) * step;
      const size_t left = std::min(static_cast<size_t>(position), pcm.size() - 1);
      const size_t right = std::min(left + 1, pcm.size() - 1);
      const double fraction = position - static_cast<double>(left);
      const double value = pcm[left] * (1.0 - fraction) + pcm[right] * fraction;
      const float sample = static_cast<float>(value / 32768.0);
      for (unsigned c = 0; c < config.channels; ++c) row[i * config.channels + c] = sample;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int runTool(int argc, char** argv, const Environment& environment, const Synthesize& synthesize) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pellucor_tts_tool TEXT\n");
    return 2;
  }
  const std::string text = argv[1];
  ToolConfig config;
  std::string error;
  if (!readToolConfig(environment, config, error)) {
    std::fprintf(stderr, "pellucor_tts_tool: %s\n", error.c_str());
    return 2;
  }
  if (hasParentDirectoryComponent(text)) {
    std::fprintf(stderr, "pellucor_tts_tool: the text cannot name a cache file\n");
    return 2;
  }
  if (hasEmptyLastComponent(text)) {
    std::fprintf(stderr,
                 "pellucor_tts_tool: the text names no cache file: it is empty or ends in \"/\"\n");
    return 2;
  }
  // Checked before the synthesis, which the file could never hold.
  const std::string name_problem = cacheNameProblem(config.cache_dir, text);
  if (!name_problem.empty()) {
    std::fprintf(stderr, "pellucor_tts_tool: %s\n", name_problem.c_str());
    return 2;
  }
  const std::string cache_file = config.cache_dir + "/" + text;
  AudioRows rows;
  if (!synthesizeRows(synthesize, config, text, rows, error)) {
    std::fprintf(stderr, "Synthesis failed for %s\n", cache_file.c_str());
    if (!error.empty()) std::fprintf(stderr, "pellucor_tts_tool: %s\n", error.c_str());
    return 1;
  }
  if (!writeUninterrupted(config, text, rows, error)) {
    std::fprintf(stderr, "pellucor_tts_tool: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace tts

// pellucor_tts_tool: synthesizes its one argument and leaves the node's cache
// file for it. The engine is reached through a function, so that everything
// else (configuration, conversion, the cache file) runs without a model.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cache_file.h"

namespace tts {

// Sample rate of the engine's 16-bit output.
constexpr unsigned kEngineRate = 16000;

struct ToolConfig {
  std::string model_path;     // PELLUCOR_TTS_MODEL
  std::string cache_dir;      // PELLUCOR_TTS_CACHE_DIR: the node's wav_path
  int speaker = 0;            // PELLUCOR_TTS_SPEAKER
  float length_scale = 1.0f;  // PELLUCOR_TTS_LENGTH_SCALE
  unsigned rate = 24000;      // PELLUCOR_TTS_RATE: the node's speaker_rate
  unsigned channels = 1;      // PELLUCOR_TTS_CHANNELS: the node's speaker_channels
  size_t row_frames = 4800;   // PELLUCOR_TTS_ROW_FRAMES: frames per cache row
};

using Environment = std::function<const char*(const char* name)>;

// Reads the configuration from the environment; false with a reason when a
// variable is missing or malformed.
bool readToolConfig(const Environment& environment, ToolConfig& config, std::string& error);

// Engine samples (16 kHz, mono, 16-bit) as cache rows: scaled to -1..1,
// resampled linearly to the card's rate, copied to every channel, cut into
// rows of at most row_frames frames.
AudioRows pcmToCacheRows(const std::vector<int16_t>& pcm, const ToolConfig& config);

// Synthesizes a text with the configured model: 16 kHz 16-bit samples.
using Synthesize = std::function<bool(const ToolConfig& config, const std::string& text,
                                      std::vector<int16_t>& pcm, std::string& error)>;

// Ties the tool to the process that started it (the node): the tool gets
// SIGTERM when that process ends, and stops as a tool stopped by the node
// does. False when that process has already ended: its pid is no longer the
// parent's, or, where the output is a pipe, nothing reads it any more (this
// also covers a node that ended before the tool ran its first instruction).
bool endWithParent();

// The whole program: returns its exit status (0 when the cache file is in
// place), messages on standard error.
int runTool(int argc, char** argv, const Environment& environment, const Synthesize& synthesize);

}  // namespace tts

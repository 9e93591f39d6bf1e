// pellucor_tts_tool on the synthesis engine.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "SynthesizerTrn.h"
#include "allocator_policy.h"
#include "tool.h"
#include "utils.h"

namespace {

// The engine's buffers, released on every path, an exception's included.
struct EngineBufferFree {
  void operator()(void* data) const { tts_free_data(data); }
};
template <typename T>
using EngineBuffer = std::unique_ptr<T, EngineBufferFree>;

// Loads the model, builds a synthesizer on it and infers the text with the configured speaker and
// length scale, copying the samples into pcm; each failure sets error and returns false.
bool synthesizeWithEngine(const tts::ToolConfig& config, const std::string& text,
                          std::vector<int16_t>& pcm, std::string& error) {
  float* loaded = nullptr;
  const int size = ttsLoadModel(config.model_path.c_str(), &loaded);
  // Owned before the size is checked, so a buffer that comes with a bad size is still freed.
  EngineBuffer<float> model(loaded);
  if (size <= 0 || !model) {
    error = "cannot load the model " + config.model_path;
    return false;
  }
  SynthesizerTrn synthesizer(model.get(), size);
  if (!synthesizer.isBuilt()) {
    error = "the model " + config.model_path + " cannot be used";
    return false;
  }
  // Speaker 0 is accepted without asking the model; any other must be below its speaker count.
  if (config.speaker != 0 && config.speaker >= synthesizer.getSpeakerNum()) {
    error = "the model has no speaker " + std::to_string(config.speaker);
    return false;
  }
  int length = 0;
  EngineBuffer<int16_t> samples(
      synthesizer.infer(text, config.speaker, config.length_scale, length));
  if (!samples || length <= 0) {
    error = "the model gave no audio for the text";
    return false;
  }
  // Copied out, so the engine's buffer is freed when samples leaves scope.
  pcm.assign(samples.get(), samples.get() + length);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // First, so that no synthesis runs for a node that is gone.
  if (!tts::endWithParent()) {
    std::fprintf(stderr, "pellucor_tts_tool: the process that started it has ended\n");
    return 1;
  }
  tts_keep_freed_memory();
  return tts::runTool(
      argc, argv, [](const char* name) { return std::getenv(name); }, synthesizeWithEngine);
}

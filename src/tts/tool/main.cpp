// pellucor_tts_tool on the synthesis engine.
#include <cstdlib>

#include "SynthesizerTrn.h"
#include "allocator_policy.h"
#include "tool.h"
#include "utils.h"

namespace {

bool synthesizeWithEngine(const tts::ToolConfig& config, const std::string& text,
                          std::vector<int16_t>& pcm, std::string& error) {
  float* model = nullptr;
  const int size = ttsLoadModel(config.model_path.c_str(), &model);
  if (size <= 0 || !model) {
    error = "cannot load the model " + config.model_path;
    return false;
  }
  bool ok = false;
  {
    SynthesizerTrn synthesizer(model, size);
    if (!synthesizer.isBuilt()) {
      error = "the model " + config.model_path + " cannot be used";
    } else if (config.speaker != 0 && config.speaker >= synthesizer.getSpeakerNum()) {
      error = "the model has no speaker " + std::to_string(config.speaker);
    } else {
      int length = 0;
      int16_t* samples = synthesizer.infer(text, config.speaker, config.length_scale, length);
      if (samples && length > 0) {
        pcm.assign(samples, samples + length);
        ok = true;
      } else {
        error = "the model gave no audio for the text";
      }
      tts_free_data(samples);
    }
  }
  tts_free_data(model);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  tts_keep_freed_memory();
  return tts::runTool(argc, argv, [](const char* name) { return std::getenv(name); },
                      synthesizeWithEngine);
}

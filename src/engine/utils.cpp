#include "utils.h"

#include <cstdlib>

#include "tts_file_io.h"
#include "tts_logger.h"

int ttsLoadModel(const char* path, float** out) {
  TTS_STAT_t st;
  if (tts_stat(path, &st) == -1) return -1;
  TTS_FILE_t* file = tts_fopen(path);
  if (file->fp == nullptr) {
    tts_log(TTS_LOG_CAT_DEFAULT, "TTS_SYNC: Fail to open am model file\n");
    tts_fclose(file);
    return -1;
  }
  // At least one byte so an empty file still gives a buffer to free.
  float* buffer = static_cast<float*>(std::malloc(st.size > 0 ? st.size : 1));
  if (buffer == nullptr) {
    tts_log(TTS_LOG_CAT_DEFAULT, "TTS_SYNC: Fail to allocate am model buffer\n");
    tts_fclose(file);
    return -1;
  }
  const int got = tts_fread(buffer, st.size, file);
  tts_fclose(file);
  if (got != st.size) {
    // The file changed between stat and read; a partial model is no model.
    tts_log(TTS_LOG_CAT_DEFAULT, "TTS_SYNC: Fail to read am model file\n");
    std::free(buffer);
    return -1;
  }
  *out = buffer;
  return st.size;
}

void tts_free_data(void* data) { std::free(data); }

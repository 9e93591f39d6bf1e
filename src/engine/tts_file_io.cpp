#include "tts_file_io.h"

#include <sys/stat.h>

#include <climits>

int tts_stat(const char* path, TTS_STAT_t* st) {
  struct stat info;
  if (stat(path, &info) != 0) return -1;
  // A size that does not fit the record would be truncated into a wrong one.
  if (info.st_size < 0 || info.st_size > INT_MAX) return -1;
  st->size = static_cast<int>(info.st_size);
  return 0;
}

TTS_FILE_t* tts_fopen(const char* path) {
  TTS_FILE_t* file = new TTS_FILE_t;
  file->fp = std::fopen(path, "rb");
  return file;
}

int tts_fread(void* buf, int len, TTS_FILE_t* file) {
  if (file == nullptr || file->fp == nullptr || len <= 0) return 0;
  return static_cast<int>(std::fread(buf, 1, static_cast<size_t>(len), file->fp));
}

void tts_fclose(TTS_FILE_t* file) {
  if (file == nullptr) return;
  if (file->fp != nullptr) std::fclose(file->fp);
  delete file;
}

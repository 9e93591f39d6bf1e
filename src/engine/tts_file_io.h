#pragma once
#include <cstdio>

struct TTS_STAT_t {
  int size;  // bytes
};

struct TTS_FILE_t {
  FILE* fp;  // null when the open failed
};

// 0 and the size on success; -1 (record untouched) when stat fails or the
// file is too large for the 32-bit size.
int tts_stat(const char* path, TTS_STAT_t* st);
// Always returns a record (allocated with new); test its fp.
TTS_FILE_t* tts_fopen(const char* path);
// Reads len bytes as one block; returns the bytes actually read.
int tts_fread(void* buf, int len, TTS_FILE_t* file);
void tts_fclose(TTS_FILE_t* file);

#pragma once
// Test helpers: a model file loaded the way tts_cli loads it, and running
// a helper program to capture its standard output.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "utils.h"

struct ModelFile {
  explicit ModelFile(const std::string& path) { size = ttsLoadModel(path.c_str(), &data); }
  ~ModelFile() { tts_free_data(data); }
  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;
  float* data = nullptr;
  int size = -1;
};

// Runs a command line of our own test tools (no outside input in it) and
// returns its standard output.
inline std::string captureOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe.get())) > 0) out.append(buf, n);
  return out;
}

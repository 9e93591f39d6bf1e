// The ordinary driver of a fuzz target: runs it once on every file given
// (directories: every regular file in them, in name order), the way
// libFuzzer runs one input. The test suite replays the regression inputs
// and the seed corpora through it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string path = dir + "/" + entry->d_name;
      struct stat info;
      if (entry->d_name[0] != '.' && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        files.push_back(path);
      }
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    struct stat info;
    if (stat(argv[i], &info) != 0) {
      std::fprintf(stderr, "No inputs at %s\n", argv[i]);
    } else if (isDirectory(argv[i])) {
      for (const std::string& file : filesIn(argv[i])) inputs.push_back(file);
    } else {
      inputs.push_back(argv[i]);
    }
  }
  for (const std::string& input : inputs) {
    std::fprintf(stderr, "Running %s\n", input.c_str());
    std::fflush(stderr);
    const std::string bytes = fuzz::readFile(input);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "Ran %zu inputs\n", inputs.size());
  return 0;
}

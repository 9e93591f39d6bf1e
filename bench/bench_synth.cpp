// Times the engine on one model and one phone-id sequence, in a process of
// its own so the peak resident memory belongs to that case alone.
//
//   bench_synth synth MODEL IDS_FILE REPEATS [SAMPLES_OUT]
//   bench_synth text MODEL TEXT_FILE
//   bench_synth sgemm SIZE REPEATS
//
// Prints one JSON object. Threads come from OMP_NUM_THREADS.
#include <Eigen/Dense>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SynthesizerTrn.h"
#include "allocator_policy.h"
#include "utils.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Resident kilobytes from /proc/self/status: "VmRSS" now, "VmHWM" the peak.
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

std::vector<int> readIds(const char* path) {
  std::ifstream in(path);
  std::vector<int> ids;
  int id = 0;
  while (in >> id) ids.push_back(id);
  return ids;
}

int runSynth(const char* model_path, const char* ids_path, int repeats, const char* samples_path) {
  const std::vector<int> ids = readIds(ids_path);
  const long rss_start = statusKb("VmRSS");
  double t0 = now();
  float* model = nullptr;
  const int size = ttsLoadModel(model_path, &model);
  const double load_seconds = now() - t0;
  if (size < 0 || model == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", model_path);
    return 1;
  }
  t0 = now();
  SynthesizerTrn synth(model, size);
  const double build_seconds = now() - t0;
  if (!synth.isBuilt()) return 1;
  // The synthesizer keeps copies of all it reads, so a library caller may
  // release the model array once it is built (tts_cli keeps it to the end);
  // its pages go back to the system before the resident size is taken.
  tts_free_data(model);
  model = nullptr;
  malloc_trim(0);
  const long rss_built = statusKb("VmRSS");
  // The peak so far is construction's (array and copies at once); from here
  // on the kernel's peak counter measures synthesis alone.
  const long build_peak = statusKb("VmHWM");
  std::ofstream("/proc/self/clear_refs") << "5";

  std::printf(
      "{\"threads\": %d, \"model_bytes\": %d, \"load_seconds\": %.6f, "
      "\"build_seconds\": %.6f, \"rss_start_kb\": %ld, \"rss_built_kb\": %ld, \"runs\": [",
      omp_get_max_threads(), size, load_seconds, build_seconds, rss_start, rss_built);
  int length = 0;
  for (int r = 0; r < repeats; ++r) {
    SynthesisTrace trace;
    trace.keep_matrices = false;  // the timings, with the memory of a plain synthesis
    t0 = now();
    int16_t* samples =
        synth.inferIds(ids.data(), static_cast<int>(ids.size()), 0, 1.0f, length, &trace);
    const double total = now() - t0;
    if (samples == nullptr) return 1;
    if (r == 0 && samples_path != nullptr) {
      if (FILE* out = std::fopen(samples_path, "wb")) {
        std::fwrite(samples, sizeof(int16_t), static_cast<size_t>(length), out);
        std::fclose(out);
      }
    }
    tts_free_data(samples);
    std::printf(
        "%s{\"total\": %.6f, \"encoder\": %.6f, \"duration\": %.6f, \"flow\": %.6f, "
        "\"decoder\": %.6f, \"frames\": %ld}",
        r ? ", " : "", total, trace.encoder_seconds, trace.duration_seconds, trace.flow_seconds,
        trace.decoder_seconds, static_cast<long>(trace.w_ceil.sum()));
  }
  const long synthesis_peak = statusKb("VmHWM");
  std::printf(
      "], \"samples\": %d, \"peak_rss_kb\": %ld, \"build_peak_rss_kb\": %ld, "
      "\"synthesis_peak_rss_kb\": %ld}\n",
      length, std::max(build_peak, synthesis_peak), build_peak, synthesis_peak);
  return 0;
}

// One synthesis of a text through the front end: the peak resident memory
// above the built synthesizer and the encoder's time per phone.
int runText(const char* model_path, const char* text_path) {
  std::ifstream in(text_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  float* model = nullptr;
  const int size = ttsLoadModel(model_path, &model);
  if (size < 0 || model == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", model_path);
    return 1;
  }
  SynthesizerTrn synth(model, size);
  if (!synth.isBuilt()) return 1;
  tts_free_data(model);
  malloc_trim(0);
  const long rss_built = statusKb("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";

  float length_scale = 1.0f;
  const std::vector<int> ids = synth.phoneIds(text, length_scale);
  SynthesisTrace trace;
  trace.keep_matrices = false;  // the timings, with the memory of a plain synthesis
  int length = 0;
  const double t0 = now();
  int16_t* samples =
      synth.inferIds(ids.data(), static_cast<int>(ids.size()), 0, length_scale, length, &trace);
  const double total = now() - t0;
  if (samples == nullptr) return 1;
  tts_free_data(samples);
  const long peak = statusKb("VmHWM");
  std::printf(
      "{\"threads\": %d, \"text_bytes\": %zu, \"phones\": %zu, \"frames\": %ld, "
      "\"samples\": %d, \"total\": %.6f, \"encoder\": %.6f, "
      "\"encoder_us_per_phone\": %.3f, \"rss_built_kb\": %ld, \"peak_rss_kb\": %ld, "
      "\"above_built_kb\": %ld}\n",
      omp_get_max_threads(), text.size(), ids.size(), static_cast<long>(trace.w_ceil.sum()), length,
      total, trace.encoder_seconds,
      ids.empty() ? 0.0 : trace.encoder_seconds * 1e6 / static_cast<double>(ids.size()), rss_built,
      peak, peak - rss_built);
  return 0;
}

// A large single-precision product through Eigen: the machine's matrix peak.
int runSgemm(int n, int repeats) {
  MatrixXf a = MatrixXf::Random(n, n), b = MatrixXf::Random(n, n), c(n, n);
  c.noalias() = a * b;  // warm-up
  std::vector<double> seconds;
  for (int r = 0; r < repeats; ++r) {
    const double t0 = now();
    c.noalias() = a * b;
    seconds.push_back(now() - t0);
  }
  std::sort(seconds.begin(), seconds.end());
  const double flops = 2.0 * n * n * static_cast<double>(n);
  std::printf(
      "{\"threads\": %d, \"size\": %d, \"best_gflops\": %.2f, \"median_gflops\": %.2f, "
      "\"check\": %.3f}\n",
      omp_get_max_threads(), n, flops / seconds.front() * 1e-9,
      flops / seconds[seconds.size() / 2] * 1e-9, static_cast<double>(c(0, 0)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tts_keep_freed_memory();  // as tts_cli does
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "synth" && argc >= 5) {
    return runSynth(argv[2], argv[3], std::max(1, std::atoi(argv[4])),
                    argc > 5 ? argv[5] : nullptr);
  }
  if (mode == "text" && argc >= 4) return runText(argv[2], argv[3]);
  if (mode == "sgemm" && argc >= 4)
    return runSgemm(std::atoi(argv[2]), std::max(1, std::atoi(argv[3])));
  std::fprintf(stderr,
               "usage: %s synth MODEL IDS_FILE REPEATS [SAMPLES_OUT]\n"
               "       %s text MODEL TEXT_FILE\n"
               "       %s sgemm SIZE REPEATS\n",
               argv[0], argv[0], argv[0]);
  return 2;
}

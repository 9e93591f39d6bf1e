// Cost of the English front end: building it for a model (the lexicon's hash
// map and the network), a lexicon-only sentence, and words for the network.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EnglishText2Id.h"
#include "ModelReader.h"

namespace {

// Reads the file in EN_BENCH_DIR as raw floats in host byte order, one value at a time. A missing
// file gives an empty vector, and a trailing partial float is dropped; neither is reported here.
std::vector<float> readBlock(const char* name) {
  std::vector<float> data;
  if (FILE* f = std::fopen((std::string(EN_BENCH_DIR "/") + name).c_str(), "rb")) {
    float v;
    while (std::fread(&v, sizeof v, 1, f) == 1) data.push_back(v);
    std::fclose(f);
  }
  return data;
}

// 0: hidden width 8, 1: hidden width 256.
const std::vector<float>& block(int size) {
  // Function-local statics, so each file is read once, on first use, and kept for the whole
  // process.
  static const std::vector<float> small = readBlock("en_bench_small.f32");
  static const std::vector<float> large = readBlock("en_bench_large.f32");
  return size == 0 ? small : large;
}

// The reader and front end are built on the first call only, over block(1)'s storage, which lives
// as long as the process. The sentence benchmarks then time getIPAId alone, apart from the first
// call, which also pays for construction.
const EnglishText2Id& frontend() {
  static ModelReader in(block(1).data(), static_cast<int64_t>(block(1).size()));
  static const EnglishText2Id built(in);
  return built;
}

// Arg 0 selects the small block and 1 the large one. Each iteration builds a fresh reader and
// front end, so the time covers the whole read of the block.
void BM_Construction(benchmark::State& state) {
  const std::vector<float>& data = block(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ModelReader in(data.data(), static_cast<int64_t>(data.size()));
    EnglishText2Id built(in);
    // in.ok() is checked after construction, so a block that reads short shows as an error on the
    // run.
    if (!in.ok()) state.SkipWithError(in.error().c_str());
    benchmark::DoNotOptimize(&built);
  }
  state.counters["block_floats"] = static_cast<double>(data.size());
}
BENCHMARK(BM_Construction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LexiconSentence(benchmark::State& state) {
  const std::string text =
      "The quick brown fox jumps over the lazy dog, and then it runs away into the "
      "forest near the river. It was 7 o'clock when the story began!";
  for (auto _ : state) benchmark::DoNotOptimize(frontend().getIPAId(text));
  // Counts input bytes per iteration, so the reported rate is text throughput.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LexiconSentence);

void BM_NetworkWords(benchmark::State& state) {
  const std::string text = "brillig slithy toves mimsy borogoves frobnicate xyzzy plugh";
  for (auto _ : state) benchmark::DoNotOptimize(frontend().getIPAId(text));
  // 8 is the number of space-separated words in the text above; changing the text means changing
  // this count.
  state.SetItemsProcessed(state.iterations() * 8);  // words
}
BENCHMARK(BM_NetworkWords)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

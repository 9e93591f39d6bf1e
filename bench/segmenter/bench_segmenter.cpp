// Construction time and memory of the segmenter with the full-size resources
// (built on every run of a Chinese model), and cutting speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cppjieba/Jieba.hpp"

namespace {

std::string ReadResource(const char* name) {
  std::ifstream in(std::string(SEGMENTER_RESOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Resources {
  std::string dict = ReadResource("dictionary.txt");
  std::string hmm = ReadResource("hmm_model.txt");
  std::string user = ReadResource("user_dictionary.txt");
  std::string idf = ReadResource("idf.txt");
  std::string stop = ReadResource("stop_words.txt");
};

const Resources& GetResources() {
  static const Resources resources;
  return resources;
}

// A get area over bytes held elsewhere, as the model file hands them over.
class ByteRange : public std::streambuf {
 public:
  explicit ByteRange(const std::string& bytes) {
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }
};

std::unique_ptr<cppjieba::Jieba> Build() {
  const Resources& r = GetResources();
  ByteRange d(r.dict), h(r.hmm), u(r.user), i(r.idf), s(r.stop);
  std::istream ds(&d), hs(&h), us(&u), is(&i), ss(&s);
  return std::unique_ptr<cppjieba::Jieba>(new cppjieba::Jieba(ds, hs, us, is, ss));
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// The first segmenter of a process, as tts_cli builds it: the time and the
// resident memory it adds, measured before any other segmenter has been
// built and freed (freed blocks would be reused and hide the cost).
struct FirstBuild {
  double milliseconds;
  double rss_growth_mib;
};

const FirstBuild& MeasureFirstBuild() {
  static const FirstBuild first = [] {
    GetResources();
    const long before = ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<cppjieba::Jieba> jieba = Build();
    const auto stop = std::chrono::steady_clock::now();
    FirstBuild result;
    result.milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();
    result.rss_growth_mib = double(ResidentKiB() - before) / 1024.0;
    return result;
  }();
  return first;
}

void BM_Construct(benchmark::State& state) {
  state.counters["first_build_ms"] = MeasureFirstBuild().milliseconds;
  state.counters["rss_growth_MiB"] = MeasureFirstBuild().rss_growth_mib;
  for (auto _ : state) {
    std::unique_ptr<cppjieba::Jieba> jieba = Build();
    benchmark::DoNotOptimize(jieba.get());
  }
}
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond)->Iterations(5);

const char* const kSentence =
    "今天天气很好，我们一起去银行办理业务，然后在长江大桥上行走。"
    "小明硕士毕业于中国科学院计算所，后在日本京都大学深造。";

void BM_Cut(benchmark::State& state) {
  static std::unique_ptr<cppjieba::Jieba> jieba = Build();
  std::string text;
  for (int i = 0; i < state.range(0); ++i) {
    text += kSentence;
  }
  const cppjieba::MixSegment& mix = jieba->GetMixSegment();
  std::vector<std::string> words;
  for (auto _ : state) {
    mix.Cut(text, words, true);  // the synthesizer's cut
    benchmark::DoNotOptimize(words.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Cut)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();

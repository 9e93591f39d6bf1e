// Cost per input byte of the Chinese text normalizer (tag, then verbalize)
// with the transducers that tn_grammar writes: time and peak heap for texts
// of each kind and length. Figures are in bench/tn/results.md.
//   cmake --build build --target bench_tn && build/bench/tn/bench_tn [TAGGER VERBALIZER]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "processor.h"

namespace {

// Heap bytes in use and their peak, counted by the global allocator below.
std::atomic<size_t> g_in_use{0};
std::atomic<size_t> g_peak{0};

}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const size_t now = g_in_use += size;
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + 16;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - 16;
  g_in_use -= *static_cast<size_t*>(block);
  std::free(block);
}

void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }

namespace {

std::string file_bytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string repeated(const std::string& piece, size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  return text;
}

std::string digits(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + (i * 7 + 3) % 10);
  return text;
}

// The same digits in full width (U+FF10 to U+FF19, three bytes each).
std::string full_width_digits(size_t count) {
  std::string text;
  for (const char digit : digits(count)) {
    text += "\xEF\xBC";
    text += static_cast<char>(0x90 + digit - '0');
  }
  return text;
}

struct Figure {
  double microseconds_per_byte;
  double heap_bytes_per_byte;
};

Figure measure(wetext::Processor& processor, const std::string& text) {
  const size_t base = g_in_use.load();
  g_peak = base;
  const auto start = std::chrono::steady_clock::now();
  const std::string spoken = processor.verbalize(processor.tag(text));
  const auto stop = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(stop - start).count();
  const double bytes = static_cast<double>(text.size());
  return {seconds * 1e6 / bytes, static_cast<double>(g_peak.load() - base) / bytes};
}

}  // namespace

int main(int argc, char** argv) {
  const char* tagger_path = argc > 2 ? argv[1] : TN_TAGGER_FST;
  const char* verbalizer_path = argc > 2 ? argv[2] : TN_VERBALIZER_FST;
  std::istringstream tagger(file_bytes(tagger_path));
  std::istringstream verbalizer(file_bytes(verbalizer_path));
  wetext::Processor processor(tagger, verbalizer);

  const std::string mixed =
      "2024年3月5日8:30，价格12.5元，增长了60%，约3/4的人走了1.5km。你好，世界。";
  // Dense with the forms of news, weather reports, shops and phones.
  const std::string news =
      "年薪3万-5万元，气温-5~3℃，电池5000mAh，比分3:2，拨打110，2室1厅，5元/斤，"
      "≥90分，80后，2026-12。";
  struct Text {
    const char* name;
    std::string text;
  };
  const std::vector<Text> texts = {
      {"digits x100", digits(100)},
      {"digits x1000", digits(1000)},
      {"digits x30000", digits(30000)},
      {"digits x100000", digits(100000)},
      {"full-width digits x100000", full_width_digits(100000)},
      {"hanzi x100000", repeated("今天天气很好我们去公园散步吧", 300000)},
      {"mixed 1 KB", repeated(mixed, 1000)},
      {"mixed 30 KB", repeated(mixed, 30000)},
      {"news 1 KB", repeated(news, 1000)},
      {"news 30 KB", repeated(news, 30000)},
      {"plain 30 KB", repeated("今天天气很好，我们去公园散步吧。", 30000)},
      // tts_cli ends every line with two blanks.
      {"digits x3000 + 2 blanks", digits(3000) + "  "},
      {"digits x30000 + 2 blanks", digits(30000) + "  "},
      {"digits x30000 + ，", digits(30000) + "，"},
      {"digits x30000 + 字", digits(30000) + "字"},
      {"Latin 100 KB", repeated("Hello world and some text ", 100000)},
      {"kg x 50000", repeated("kg", 100000)},
  };
  std::printf("%-26s %10s %14s %16s\n", "text", "bytes", "us per byte", "heap B per byte");
  for (const Text& t : texts) {
    const Figure figure = measure(processor, t.text);
    std::printf("%-26s %10zu %14.2f %16.0f\n", t.name, t.text.size(), figure.microseconds_per_byte,
                figure.heap_bytes_per_byte);
  }
  return 0;
}

// tts_cli: text file + model file -> 16 kHz mono 16-bit WAV.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "Hanz2Piny.h"
#include "SynthesizerTrn.h"
#include "allocator_policy.h"
#include "output_file.h"
#include "utils.h"

namespace {

void put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>(v >> 8);
}

}  // namespace

// Writes the 44-byte header for `bytes` bytes of samples, then the samples.
void convertAudioToWavBuf(char* dst, char* pcm, int bytes) {
  std::memcpy(dst, "RIFF", 4);
  put32(dst + 4, static_cast<uint32_t>(bytes) + 36);
  std::memcpy(dst + 8, "WAVE", 4);
  std::memcpy(dst + 12, "fmt ", 4);
  put32(dst + 16, 16);
  put16(dst + 20, 1);      // PCM
  put16(dst + 22, 1);      // channels
  put32(dst + 24, 16000);  // samples per second
  put32(dst + 28, 32000);  // bytes per second
  put16(dst + 32, 2);      // bytes per frame
  put16(dst + 34, 16);     // bits per sample
  std::memcpy(dst + 36, "data", 4);
  put32(dst + 40, static_cast<uint32_t>(bytes));
  if (bytes > 0) std::memcpy(dst + 44, pcm, static_cast<size_t>(bytes));
}

namespace {

// The file's lines, each followed by two blanks. A line ends at a line
// feed, with a carriage return before it taken as part of the line end; a
// byte-order mark opening any line is dropped.
std::string textOfLines(const std::string& bytes) {
  const Hanz2Piny hanz2piny;
  // Appended in place: the text grows by amortised doubling, so this stays
  // linear in the file's size.
  std::string text;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t feed = bytes.find('\n', start);
    size_t end = feed == std::string::npos ? bytes.size() : feed;
    if (feed != std::string::npos && end > start && bytes[end - 1] == '\r') --end;
    const std::string line = bytes.substr(start, end - start);
    const size_t skip = hanz2piny.isStartWithBom(line) ? 3 : 0;
    text.append(line, skip, std::string::npos);
    text += "  ";
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  return text;
}

// Most bytes of text read, so that an endless input (/dev/zero, yes) stops
// in order before it takes all memory. A longer text cannot give one WAV
// file: its speech would outlast the largest (2 GiB, 18.6 hours) even at
// 250 bytes of text a second, where speech runs at some 15.
constexpr size_t kMaxTextBytes = size_t{16} << 20;

// The text of the file at path. It is read once, as a pipe or a FIFO gives
// its bytes only once; false when it cannot be read, is not UTF-8
// throughout, is longer than kMaxTextBytes or does not fit in memory.
bool readText(const char* path, std::string& text) {
  try {
    std::string bytes;
    if (!Hanz2Piny().readUtf8File(path, bytes, kMaxTextBytes)) return false;
    text = textOfLines(bytes);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Most sample bytes one WAV buffer takes: its size is an int, and the RIFF
// size field (data + 36) must fit its 32 bits.
constexpr int64_t kMaxWavDataBytes = std::numeric_limits<int>::max() - 44;

// Writes the samples as a WAV file; false (with a message) when the file
// could not be written whole, and then what was at the path stays.
bool writeWav(const int16_t* pcm, int length, const char* path) {
  const int64_t bytes = 2 * int64_t{length};
  if (bytes > kMaxWavDataBytes) {
    std::printf("Too many samples for one WAV file: %s\n", path);
    return false;
  }
  std::vector<char> wav(44 + static_cast<size_t>(bytes));
  convertAudioToWavBuf(wav.data(), reinterpret_cast<char*>(const_cast<int16_t*>(pcm)),
                       static_cast<int>(bytes));
  const bool written = writeOutputFile(path, wav.data(), wav.size());
  if (!written) std::printf("Failed to write %s\n", path);
  return written;
}

// Synthesizes one file; false (with a message) when nothing was written. A
// failed allocation or any other exception from synthesis ends this file
// only, and nothing is written for it.
bool renderToFile(SynthesizerTrn& synth, const std::string& text, int speaker, float length_scale,
                  const char* path) {
  int length = 0;
  int16_t* pcm = nullptr;
  bool written = false;
  try {
    pcm = synth.infer(text, speaker, length_scale, length);
    if (pcm == nullptr) {
      std::printf("Synthesis failed for %s\n", path);
    } else {
      written = writeWav(pcm, length, path);
    }
  } catch (...) {
    std::printf("Synthesis failed for %s\n", path);
  }
  tts_free_data(pcm);
  return written;
}

int synthesizeAll(SynthesizerTrn& synth, const std::string& text, const char* output) {
  const int speakers = synth.getSpeakerNum();
  std::printf("Available speakers in the model are %d\n", speakers);
  // Out before synthesis starts, even when stdout is a pipe.
  std::fflush(stdout);
  if (speakers <= 20) return renderToFile(synth, text, 0, 1.0f, output) ? 0 : 1;

  int status = 0;
  for (int speaker = 10; speaker < 20; ++speaker) {
    char name[200] = {0};
    const int needed = std::snprintf(name, sizeof(name), "%s_%d.wav", output, speaker);
    if (needed < 0 || needed >= static_cast<int>(sizeof(name))) {
      std::printf("Output name too long: %s_%d.wav\n", output, speaker);
      return 1;
    }
    if (!renderToFile(synth, text, speaker, 1.1f, name)) {
      status = 1;
      continue;
    }
    std::printf("%s generated\n", name);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("Usage: %s <text file> <model file> <output path>\n",
                argc > 0 ? argv[0] : "tts_cli");
    return 1;
  }
  tts_keep_freed_memory();
  // A file size limit then fails the write with EFBIG, which the writer
  // undoes, in place of killing the run part-way through the file.
  std::signal(SIGXFSZ, SIG_IGN);
  std::string text;
  if (!readText(argv[1], text)) {
    std::printf("Failed to open UTF-8 encoding file: %s\n", argv[1]);
    return 1;
  }

  float* model = nullptr;
  const int size = ttsLoadModel(argv[2], &model);
  if (size < 0 || model == nullptr) {
    std::printf("Failed to load model file: %s\n", argv[2]);
    return 1;
  }
  int status = 1;
  try {
    SynthesizerTrn synth(model, size);
    if (synth.isBuilt()) status = synthesizeAll(synth, text, argv[3]);
  } catch (...) {
    // Construction ran out of memory: there is nothing to synthesize with.
    std::printf("Synthesis failed for %s\n", argv[3]);
  }
  tts_free_data(model);
  return status;
}

#include "SynthesizerTrn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>

#include "cppjieba/Jieba.hpp"
#include "DurationPredictor_base.h"
#include "EnglishText2Id.h"
#include "FixDurationPredictor.h"
#include "Generator_base.h"
#include "Generator_hifigan.h"
#include "Generator_Istft.h"
#include "Generator_MBB.h"
#include "Generator_MS.h"
#include "hanzi2phoneid.h"
#include "membuf.h"
#include "ModelReader.h"
#include "parallel.h"
#include "processor.h"
#include "random_gen.h"
#include "ResidualCouplingBlock.h"
#include "StochasticDurationPredictor.h"
#include "TextEncoder.h"
#include "tts_logger.h"

struct SynthesizerTrnState {
  int multi_speaker = 0;
  int frontend_type = 0;
  int dp_type = 0;
  int decoder_type = 0;
  int speaker_count = 0;
  int speaker_width = 0;
  int decoder_window = 0;  // see setDecoderWindow
  std::vector<std::string> words;
  hanzi2phoneid* hanzi_converter = nullptr;
  TextEncoder* text_encoder = nullptr;
  DurationPredictor_base* duration_predictor = nullptr;
  ResidualCouplingBlock* flow = nullptr;
  Generator_base* decoder = nullptr;
  MatrixXf speaker_table;
  wetext::Processor* normalizer = nullptr;
  cppjieba::Jieba* segmenter = nullptr;
  EnglishText2Id* english_frontend = nullptr;

  ~SynthesizerTrnState();
};

namespace {

// Default decoder window: 48 context widths, so the recomputed overlap costs
// about 4 % of the decoder's time.
constexpr Eigen::Index kWindowPerContext = 48;
constexpr Eigen::Index kMinWindowFrames = 64;
// Windows run concurrently only when each thread gets this many: fewer
// would leave threads idle at the end, and a thread that loses its core
// would hold up a whole window.
constexpr int64_t kWindowsPerThread = 2;

// The decoder over overlapping windows of frames: each window is decoded
// with `context` frames on either side and keeps the samples of its own
// frames. The windows depend on the decoder and the input alone, never on
// the thread count. With enough windows to keep every thread busy they are
// decoded concurrently, each on one thread with its own buffers; otherwise
// one after the other, each layer sharing its pieces among the threads. Both
// compute every window with the same operations. Falls back to one pass
// whenever the decoder's lengths or shapes do not allow an exact split.
MatrixXf decodeInWindows(Generator_base& decoder, const MatrixXf& z, const MatrixXf& g,
                         int window_setting) {
  const Eigen::Index frames = z.rows();
  const int context = decoder.contextFrames();
  if (window_setting < 0 || context < 0) return decoder.forward(z, g);
  const Eigen::Index window =
      window_setting > 0 ? window_setting
                         : std::max(kMinWindowFrames, kWindowPerContext * context);
  if (frames <= window + 2 * context) return decoder.forward(z, g);
  const int64_t per_frame = decoder.outputLength(window) / window;
  for (const Eigen::Index n : {window, window + 2 * Eigen::Index{context}, frames}) {
    if (per_frame <= 0 || decoder.outputLength(n) != per_frame * n) return decoder.forward(z, g);
  }

  // Window w covers frames a .. b - 1 and is decoded from lo .. hi - 1.
  struct Span {
    Eigen::Index a, b, lo, hi;
  };
  const auto span = [&](int64_t w) {
    const Eigen::Index a = w * window, b = std::min(frames, a + window);
    return Span{a, b, std::max<Eigen::Index>(0, a - context), std::min(frames, b + context)};
  };
  const auto decode = [&](const Span& s) { return decoder.forward(z.middleRows(s.lo, s.hi - s.lo), g); };

  // The first window settles the output's layout: samples run down the
  // rows, or along the columns of a one-row output.
  const Span first = span(0);
  const MatrixXf part0 = decode(first);
  const bool along_rows = part0.rows() == (first.hi - first.lo) * per_frame;
  if (!along_rows && part0.rows() != 1) return decoder.forward(z, g);
  MatrixXf out = along_rows ? MatrixXf(frames * per_frame, part0.cols()) : MatrixXf(1, frames * per_frame);
  // Copies a window's own samples into out; false when its shape does not fit.
  const auto place = [&](const Span& s, const MatrixXf& part) {
    const Eigen::Index expected = (s.hi - s.lo) * per_frame;
    const Eigen::Index skip = (s.a - s.lo) * per_frame, count = (s.b - s.a) * per_frame;
    if (along_rows && part.rows() == expected && part.cols() == out.cols()) {
      out.middleRows(s.a * per_frame, count) = part.middleRows(skip, count);
    } else if (!along_rows && part.rows() == 1 && part.cols() == expected) {
      out.middleCols(s.a * per_frame, count) = part.middleCols(skip, count);
    } else {
      return false;
    }
    return true;
  };
  if (!place(first, part0)) return decoder.forward(z, g);

  const int64_t windows = parallel::pieces(frames, window);
  std::atomic<bool> fits{true};
  const auto decodeAndPlace = [&](int64_t w) {
    const Span s = span(w);
    if (!place(s, decode(s))) fits = false;
  };
  if (windows - 1 >= kWindowsPerThread * parallel::teamSize()) {
    parallel::forEach(windows - 1, [&](int64_t w) { decodeAndPlace(w + 1); });
  } else {
    for (int64_t w = 1; w < windows && fits; ++w) decodeAndPlace(w);
  }
  return fits ? out : decoder.forward(z, g);
}

}  // namespace

SynthesizerTrnState::~SynthesizerTrnState() {
  delete text_encoder;
  delete duration_predictor;
  delete flow;
  delete decoder;
  delete hanzi_converter;
  delete normalizer;
  delete segmenter;
  delete english_frontend;
}

namespace {

// Longest synthesis accepted, in frames: about 18 hours at the usual hop;
// far beyond any text, small enough that no size overflows.
constexpr int64_t kMaxFrames = 1 << 24;

// Seconds since the previous lap, for the trace's stage times.
class StageClock {
 public:
  double lap() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return seconds;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

Generator_base* buildDecoder(int type, ModelReader& in, int multi_speaker) {
  switch (type) {
    case 0: return new Generator_hifiGan(in, multi_speaker);
    case 1: return new Generator_MS(in, multi_speaker);
    case 2: return new Generator_Istft(in, multi_speaker);
    case 3: return new Generator_MBB(in, multi_speaker);
    default: return nullptr;
  }
}

DurationPredictor_base* buildDurationPredictor(int type, ModelReader& in, int multi_speaker) {
  switch (type) {
    case 0: return new StochasticDurationPredictor(in, multi_speaker);
    case 1: return new FixDurationPredictor(in, multi_speaker);
    default: return nullptr;
  }
}

void logFailure(const std::string& what) {
  tts_log(TTS_LOG_CAT_DEFAULT, ("SynthesizerTrn: malformed model: " + what + "\n").c_str());
}

int16_t* allocSamples(int64_t count) {
  // One byte at least, so an empty synthesis still returns a buffer.
  return static_cast<int16_t*>(std::malloc(count > 0 ? sizeof(int16_t) * count : 1));
}

}  // namespace

SynthesizerTrn::SynthesizerTrn(float* model, int size_bytes) {
  state_ = new SynthesizerTrnState;
  if (!build(model, size_bytes)) {
    delete state_;
    state_ = nullptr;
  }
}

SynthesizerTrn::~SynthesizerTrn() { delete state_; }

bool SynthesizerTrn::build(const float* model, int size_bytes) {
  if (model == nullptr || size_bytes < 16) {
    logFailure("the file is shorter than its 16-byte header");
    return false;
  }
  SynthesizerTrnState& s = *state_;
  ModelReader in(model, size_bytes / 4);
  // Header values are truncated toward zero; out-of-range ones are refused.
  const int kAny = std::numeric_limits<int>::max() / 2;
  s.multi_speaker = in.readInt("header multi_speaker", -kAny, kAny);
  s.frontend_type = in.readInt("header frontend_type", -kAny, kAny);
  s.dp_type = in.readInt("header dp_type", -kAny, kAny);
  s.decoder_type = in.readInt("header decoder_type", -kAny, kAny);
  if (!in.ok()) {
    logFailure(in.error());
    return false;
  }

  s.text_encoder = new TextEncoder(in);
  if (!in.ok()) {
    logFailure("text encoder: " + in.error());
    return false;
  }
  s.decoder = buildDecoder(s.decoder_type, in, s.multi_speaker);
  if (s.decoder == nullptr) {
    tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: Unknown decoder \n");
    return false;
  }
  if (!in.ok()) {
    logFailure("decoder: " + in.error());
    return false;
  }
  s.flow = new ResidualCouplingBlock(in, 1, s.multi_speaker);
  if (!in.ok()) {
    logFailure("flow: " + in.error());
    return false;
  }
  s.duration_predictor = buildDurationPredictor(s.dp_type, in, s.multi_speaker);
  if (s.duration_predictor == nullptr) {
    tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: Unknown duration predicator \n");
    return false;
  }
  if (!in.ok()) {
    logFailure("duration predictor: " + in.error());
    return false;
  }
  if (!modulesChain()) return false;
  if (!readSpeakerTable(in)) {
    logFailure("speaker table: " + in.error());
    return false;
  }
  if (!speakerWidthFits()) return false;
  if (!readFrontEnd(model, size_bytes, in)) return false;
  return true;
}

// Channel counts must chain from module to module, or forward would combine
// matrices of different shapes.
bool SynthesizerTrn::modulesChain() const {
  const SynthesizerTrnState& s = *state_;
  const int hidden = s.text_encoder->get_hidden_channels();
  const int prior = s.text_encoder->get_prior_channels();
  std::string error;
  if (s.duration_predictor->getInputChannels() != hidden) {
    error = "the duration predictor takes " + std::to_string(s.duration_predictor->getInputChannels()) +
            " channels, the text encoder gives " + std::to_string(hidden);
  } else if (s.flow->getHalfChannels() != 0 && s.flow->getHalfChannels() != prior / 2) {
    error = "the flow takes " + std::to_string(2 * s.flow->getHalfChannels()) +
            " channels, the prior has " + std::to_string(prior);
  } else if (s.decoder->getInputChannels() != prior) {
    error = "the decoder takes " + std::to_string(s.decoder->getInputChannels()) +
            " channels, the prior has " + std::to_string(prior);
  }
  if (error.empty()) return true;
  logFailure(error);
  return false;
}

// Every speaker convolution must take rows of the speaker table.
bool SynthesizerTrn::speakerWidthFits() const {
  const SynthesizerTrnState& s = *state_;
  if (s.multi_speaker != 1) return true;
  const struct {
    const char* module;
    int channels;
  } users[] = {{"decoder", s.decoder->getSpeakerChannels()},
               {"flow", s.flow->getSpeakerChannels()},
               {"duration predictor", s.duration_predictor->getSpeakerChannels()}};
  for (const auto& user : users) {
    if (user.channels != 0 && user.channels != s.speaker_width) {
      logFailure(std::string("the ") + user.module + " speaker convolution takes " +
                 std::to_string(user.channels) + " channels, the speaker table has " +
                 std::to_string(s.speaker_width));
      return false;
    }
  }
  return true;
}

bool SynthesizerTrn::readSpeakerTable(ModelReader& in) {
  SynthesizerTrnState& s = *state_;
  if (s.multi_speaker != 1) {
    s.duration_predictor->setMSSpk(0, 0);
    return true;
  }
  const int count = in.readInt("speaker count");
  const int width = in.readInt("speaker width");
  MatrixXf table = in.readMatrix("speaker embeddings", count, width);
  if (!in.ok()) return false;
  s.speaker_table = std::move(table);
  s.speaker_count = count;
  s.speaker_width = width;
  s.duration_predictor->setMSSpk(1, width);
  return true;
}

bool SynthesizerTrn::readFrontEnd(const float* model, int size_bytes, ModelReader& in) {
  SynthesizerTrnState& s = *state_;
  if (s.frontend_type == 1) {
    if ((static_cast<int64_t>(in.cursor()) + 1) * 4 < size_bytes) {
      ModelReader block = in.rest();
      s.english_frontend = new EnglishText2Id(block);
      if (!block.ok()) {
        logFailure("English block: " + block.error());
        return false;
      }
    }
    return true;
  }
  if (s.frontend_type == 0) return readChineseGroups(model, size_bytes, in.cursor());
  return true;
}

namespace {

// One framed resource group: n byte lengths as floats, the bytes back to
// back, padding to the next multiple of 4. Fails rather than read past the
// end of the array.
struct ResourceGroup {
  std::vector<std::pair<const char*, const char*>> ranges;
  int64_t end = 0;  // byte position after the padding
};

bool readGroup(const float* model, int64_t size_bytes, int64_t position, int n, const char* name,
               ResourceGroup& group, std::string& error) {
  const int64_t lengths_end = position + 4 * static_cast<int64_t>(n);
  if (lengths_end > size_bytes) {
    error = std::string(name) + " group: its lengths run past the end of the model";
    return false;
  }
  int64_t at = lengths_end;
  for (int i = 0; i < n; ++i) {
    const double length = model[position / 4 + i];
    if (!(length >= 0 && length <= 16777216.0 && length == std::floor(length))) {
      error = std::string(name) + " group: resource " + std::to_string(i) + " has length " +
              std::to_string(length);
      return false;
    }
    const int64_t bytes = static_cast<int64_t>(length);
    if (bytes > size_bytes - at) {
      error = std::string(name) + " group: resource " + std::to_string(i) +
              " runs past the end of the model";
      return false;
    }
    const char* begin = reinterpret_cast<const char*>(model) + at;
    group.ranges.emplace_back(begin, begin + bytes);
    at += bytes;
  }
  group.end = (at + 3) / 4 * 4;
  return true;
}

}  // namespace

bool SynthesizerTrn::readChineseGroups(const float* model, int size_bytes, int64_t cursor) {
  SynthesizerTrnState& s = *state_;
  int64_t position = 4 * cursor;
  std::string error;
  ResourceGroup group;

  // Each stream exists only while its loader's constructor runs.
  if (position + 1 < size_bytes) {
    if (!readGroup(model, size_bytes, position, 2, "normalizer", group, error)) {
      logFailure(error);
      return false;
    }
    membuf tagger_buf(group.ranges[0].first, group.ranges[0].second);
    membuf verbalizer_buf(group.ranges[1].first, group.ranges[1].second);
    std::istream tagger(&tagger_buf), verbalizer(&verbalizer_buf);
    s.normalizer = new wetext::Processor(tagger, verbalizer);
    position = group.end;
  }
  bool have_segmenter = false;
  if (position + 1 < size_bytes) {
    group = ResourceGroup();
    if (!readGroup(model, size_bytes, position, 5, "segmenter", group, error)) {
      logFailure(error);
      return false;
    }
    membuf b0(group.ranges[0].first, group.ranges[0].second);
    membuf b1(group.ranges[1].first, group.ranges[1].second);
    membuf b2(group.ranges[2].first, group.ranges[2].second);
    membuf b3(group.ranges[3].first, group.ranges[3].second);
    membuf b4(group.ranges[4].first, group.ranges[4].second);
    std::istream dict(&b0), hmm(&b1), user(&b2), idf(&b3), stop(&b4);
    s.segmenter = new cppjieba::Jieba(dict, hmm, user, idf, stop);
    have_segmenter = true;
    position = group.end;
  }
  if (have_segmenter && position + 1 < size_bytes) {
    group = ResourceGroup();
    if (!readGroup(model, size_bytes, position, 2, "polyphone", group, error)) {
      logFailure(error);
      return false;
    }
    membuf words_buf(group.ranges[0].first, group.ranges[0].second);
    membuf readings_buf(group.ranges[1].first, group.ranges[1].second);
    std::istream words(&words_buf), readings(&readings_buf);
    s.hanzi_converter = new hanzi2phoneid(words, readings);
  }
  return true;
}

int SynthesizerTrn::getSpeakerNum() const {
  if (state_ == nullptr) return 0;
  return state_->speaker_count == 0 ? 1 : state_->speaker_count;
}

void SynthesizerTrn::setDecoderWindow(int frames) {
  if (state_ != nullptr) state_->decoder_window = frames;
}

const std::vector<std::string>& SynthesizerTrn::words() const {
  static const std::vector<std::string> none;
  return state_ == nullptr ? none : state_->words;
}

std::vector<int> SynthesizerTrn::phoneIds(const std::string& text, float& length_scale,
                                          std::string* spoken_text) {
  std::vector<int> ids;
  if (spoken_text != nullptr) *spoken_text = text;
  if (state_ == nullptr) return ids;
  SynthesizerTrnState& s = *state_;
  if (s.frontend_type == 0) {
    std::string working = text;
    if (s.normalizer != nullptr) working = s.normalizer->verbalize(s.normalizer->tag(text));
    // Mixed cut with the HMM: separator ranges, word ranges, then strings.
    if (s.segmenter != nullptr) s.segmenter->GetMixSegment().Cut(working, s.words, true);
    if (s.hanzi_converter != nullptr) {
      int count = 0;
      int* array = s.hanzi_converter->convert(working, count, s.words);
      if (array != nullptr) ids.assign(array, array + count);
      delete[] array;
    }
    if (spoken_text != nullptr) *spoken_text = working;
  } else if (s.frontend_type == 1) {
    if (s.english_frontend != nullptr) ids = s.english_frontend->getIPAId(text);
    length_scale = static_cast<float>(static_cast<double>(length_scale) * 0.83);
  }
  return ids;
}

int16_t* SynthesizerTrn::infer(const std::string& text, int speaker, float length_scale,
                               int& length) {
  length = 0;
  if (state_ == nullptr) return nullptr;
  std::vector<int> ids = phoneIds(text, length_scale);
  return inferIds(ids.data(), static_cast<int>(ids.size()), speaker, length_scale, length);
}

int16_t* SynthesizerTrn::inferIds(const int* ids, int count, int speaker, float length_scale,
                                  int& length, SynthesisTrace* trace) {
  length = 0;
  if (state_ == nullptr) return nullptr;
  SynthesizerTrnState& s = *state_;
  if (count <= 0) return allocSamples(0);  // nothing to say: no frames at all
  for (int i = 0; i < count; ++i) {
    if (!s.text_encoder->is_valid_id(ids[i])) {
      tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: phone id outside the model's symbol table\n");
      return nullptr;
    }
  }

  StageClock clock;
  MatrixXf m_p, logs_p;
  MatrixXf x = s.text_encoder->forward(const_cast<int*>(ids), count, m_p, logs_p);

  MatrixXf g;
  if (s.multi_speaker == 1) {
    if (s.speaker_count == 0) {
      tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: the speaker table is empty\n");
      return nullptr;
    }
    const int row = (speaker < 0 || speaker >= s.speaker_count) ? 0 : speaker;
    g = s.speaker_table.row(row);
  }

  const double encoder_seconds = clock.lap();
  MatrixXf logw = s.duration_predictor->forward(x, g, 0.0f);
  MatrixXf w = (logw.array().exp() * length_scale).matrix();
  MatrixXf w_ceil = w.array().ceil().matrix();

  double frames = 0;
  for (Eigen::Index j = 0; j < w_ceil.rows(); ++j) {
    const float d = w_ceil(j, 0);
    if (std::isfinite(d) && d > 0) frames += d;
  }
  if (frames > kMaxFrames) {
    tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: predicted durations are too long\n");
    return nullptr;
  }

  MatrixXf m_frames = expandM(m_p, w_ceil);
  MatrixXf logs_frames = expandM(logs_p, w_ceil);
  MatrixXf eps = rand_gen(static_cast<int>(m_frames.rows()), static_cast<int>(m_frames.cols()),
                          0.0f, 1.0f);
  MatrixXf z_p = (m_frames.array() + eps.array() * logs_frames.array() * 0.0f).matrix();
  const double duration_seconds = clock.lap();
  MatrixXf z = s.flow->forward(z_p, g);
  const double flow_seconds = clock.lap();
  MatrixXf o = decodeInWindows(*s.decoder, z, g, s.decoder_window);
  const double decoder_seconds = clock.lap();

  const int64_t n = static_cast<int64_t>(o.rows()) * o.cols();
  if (n > std::numeric_limits<int>::max()) {
    tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: the waveform is too long\n");
    return nullptr;
  }
  int16_t* samples = allocSamples(n);
  if (samples == nullptr) {
    tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: out of memory for the samples\n");
    return nullptr;
  }
  const float* src = o.data();
  for (int64_t i = 0; i < n; ++i) samples[i] = toSample(src[i]);
  length = static_cast<int>(n);

  if (trace != nullptr) {
    trace->x = std::move(x);
    trace->m_p = std::move(m_p);
    trace->logs_p = std::move(logs_p);
    trace->logw = std::move(logw);
    trace->w = std::move(w);
    trace->w_ceil = std::move(w_ceil);
    trace->z_p = std::move(z_p);
    trace->z = std::move(z);
    trace->o = std::move(o);
    trace->encoder_seconds = encoder_seconds;
    trace->duration_seconds = duration_seconds;
    trace->flow_seconds = flow_seconds;
    trace->decoder_seconds = decoder_seconds;
  }
  return samples;
}

MatrixXf expandM(const MatrixXf& x, MatrixXf durations) {
  // Rows come from the integer durations actually written, so the copy can
  // never run past the buffer whatever the float sum says.
  std::vector<int64_t> repeats(durations.rows(), 0);
  int64_t total = 0;
  for (Eigen::Index j = 0; j < durations.rows(); ++j) {
    const float d = durations.cols() > 0 ? durations(j, 0) : 0.0f;
    if (std::isfinite(d) && d >= 1.0f && d < 2147483648.0f) {
      repeats[j] = static_cast<int64_t>(d);
      total += repeats[j];
    }
  }
  const int64_t rows = total < 1 ? 1 : total;
  MatrixXf out = MatrixXf::Zero(rows, x.cols());
  int64_t idx = 0;
  for (Eigen::Index j = 0; j < durations.rows() && j < x.rows(); ++j) {
    if (repeats[j] > 0) {
      out.middleRows(idx, repeats[j]).rowwise() = x.row(j);
      idx += repeats[j];
    }
  }
  return out;
}

int16_t toSample(float value) {
  const float scaled = value * 32737.0f;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

#include "SynthesizerTrn.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "cppjieba/Jieba.hpp"
#include "decoder_windows.h"
#include "frame_windows.h"
#include "DurationPredictor_base.h"
#include "EnglishText2Id.h"
#include "Generator_base.h"
#include "hanzi2phoneid.h"
#include "ModelReader.h"
#include "model_blocks.h"
#include "processor.h"
#include "random_gen.h"
#include "ResidualCouplingBlock.h"
#include "SynthesizerTrnState.h"
#include "TextEncoder.h"
#include "tts_logger.h"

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

int16_t* allocSamples(int64_t count) {
  // One byte at least, so an empty synthesis still returns a buffer.
  return static_cast<int16_t*>(std::malloc(count > 0 ? sizeof(int16_t) * count : 1));
}

// Frames the rounded-up durations give (non-finite or non-positive ones
// give none), summed in double precision so that no count overflows.
double frameCount(const MatrixXf& w_ceil) {
  double frames = 0;
  for (Eigen::Index j = 0; j < w_ceil.rows(); ++j) {
    const float d = w_ceil(j, 0);
    if (std::isfinite(d) && d > 0) frames += d;
  }
  return frames;
}

// How many frames each phone's rows repeat over, and the frames in all.
struct FrameRepeats {
  std::vector<int64_t> per_phone;
  int64_t frames = 1;
};

FrameRepeats frameRepeats(const MatrixXf& durations) {
  // Rows come from the integer durations actually written, so a copy can
  // never run past the buffer whatever the float sum says.
  FrameRepeats r;
  r.per_phone.assign(durations.rows(), 0);
  int64_t total = 0;
  for (Eigen::Index j = 0; j < durations.rows(); ++j) {
    const float d = durations.cols() > 0 ? durations(j, 0) : 0.0f;
    if (std::isfinite(d) && d >= 1.0f && d < 2147483648.0f) {
      r.per_phone[j] = static_cast<int64_t>(d);
      total += r.per_phone[j];
    }
  }
  r.frames = total < 1 ? 1 : total;
  return r;
}

void repeatColumn(const MatrixXf& x, Eigen::Index c, const FrameRepeats& r, Eigen::VectorXf& out) {
  out.setZero(r.frames);
  int64_t idx = 0;
  for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(r.per_phone.size()) && j < x.rows(); ++j) {
    out.segment(idx, r.per_phone[j]).setConstant(x(j, c));
    idx += r.per_phone[j];
  }
}

// The prior sample over the frames: each phone's mean and log-scale rows
// repeated over its frames, plus noise x log-scale x 0. The noise scale is 0,
// yet the noise is drawn all the same, so the generator moves on as every
// synthesis expects. It is drawn a column at a time, in the order of one
// T x d draw, and the repeated mean and log-scale are never held whole.
MatrixXf priorSample(const MatrixXf& m_p, const MatrixXf& logs_p, const MatrixXf& durations) {
  const FrameRepeats repeats = frameRepeats(durations);
  MatrixXf z(repeats.frames, m_p.cols());
  Eigen::VectorXf mean(repeats.frames), log_scale(repeats.frames);
  for (Eigen::Index c = 0; c < m_p.cols(); ++c) {
    repeatColumn(m_p, c, repeats, mean);
    repeatColumn(logs_p, c, repeats, log_scale);
    const MatrixXf eps = rand_gen(static_cast<int>(repeats.frames), 1, 0.0f, 1.0f);
    z.col(c) = (mean.array() + eps.array() * log_scale.array() * 0.0f).matrix();
  }
  return z;
}

// Malloc'ed samples of o (see toSample); null, with a log line, when there
// are too many or no memory for them.
int16_t* toSamples(const MatrixXf& o, int& length) {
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
  return samples;
}

}  // namespace

void logMalformedModel(const std::string& what) {
  tts_log(TTS_LOG_CAT_DEFAULT, ("SynthesizerTrn: malformed model: " + what + "\n").c_str());
}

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
    logMalformedModel("the file is shorter than its 16-byte header");
    return false;
  }
  SynthesizerTrnState& s = *state_;
  ModelReader in(model, size_bytes / 4);
  // Header values are truncated toward zero; out-of-range ones are refused.
  const int kAny = std::numeric_limits<int>::max() / 2;
  s.multi_speaker = in.readInt("header multi_speaker", -kAny, kAny);
  s.frontend_type = static_cast<FrontEndType>(in.readInt("header frontend_type", -kAny, kAny));
  s.dp_type = static_cast<DurationPredictorType>(in.readInt("header dp_type", -kAny, kAny));
  s.decoder_type = static_cast<DecoderType>(in.readInt("header decoder_type", -kAny, kAny));
  if (!in.ok()) {
    logMalformedModel(in.error());
    return false;
  }

  s.text_encoder = new TextEncoder(in);
  if (!in.ok()) {
    logMalformedModel("text encoder: " + in.error());
    return false;
  }
  s.decoder = buildDecoder(s.decoder_type, in, s.multi_speaker).release();
  if (s.decoder == nullptr) {
    tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: Unknown decoder \n");
    return false;
  }
  if (!in.ok()) {
    logMalformedModel("decoder: " + in.error());
    return false;
  }
  s.flow = new ResidualCouplingBlock(in, 1, s.multi_speaker);
  if (!in.ok()) {
    logMalformedModel("flow: " + in.error());
    return false;
  }
  s.duration_predictor = buildDurationPredictor(s.dp_type, in, s.multi_speaker).release();
  if (s.duration_predictor == nullptr) {
    tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: Unknown duration predicator \n");
    return false;
  }
  if (!in.ok()) {
    logMalformedModel("duration predictor: " + in.error());
    return false;
  }
  if (!modulesChain()) return false;
  if (!readSpeakerTable(in)) {
    logMalformedModel("speaker table: " + in.error());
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
    error = "the duration predictor takes " +
            std::to_string(s.duration_predictor->getInputChannels()) +
            " channels, the text encoder gives " + std::to_string(hidden);
  } else if (s.flow->getHalfChannels() != 0 && s.flow->getHalfChannels() != prior / 2) {
    error = "the flow takes " + std::to_string(2 * s.flow->getHalfChannels()) +
            " channels, the prior has " + std::to_string(prior);
  } else if (s.decoder->getInputChannels() != prior) {
    error = "the decoder takes " + std::to_string(s.decoder->getInputChannels()) +
            " channels, the prior has " + std::to_string(prior);
  }
  if (error.empty()) return true;
  logMalformedModel(error);
  return false;
}

// Every speaker convolution must take rows of the speaker table.
bool SynthesizerTrn::speakerWidthFits() const {
  const SynthesizerTrnState& s = *state_;
  if (s.multi_speaker != kMultiSpeaker) return true;
  const struct {
    const char* module;
    int channels;
  } users[] = {{"decoder", s.decoder->getSpeakerChannels()},
               {"flow", s.flow->getSpeakerChannels()},
               {"duration predictor", s.duration_predictor->getSpeakerChannels()}};
  for (const auto& user : users) {
    if (user.channels != 0 && user.channels != s.speaker_width) {
      logMalformedModel(std::string("the ") + user.module + " speaker convolution takes " +
                        std::to_string(user.channels) + " channels, the speaker table has " +
                        std::to_string(s.speaker_width));
      return false;
    }
  }
  return true;
}

bool SynthesizerTrn::readSpeakerTable(ModelReader& in) {
  SynthesizerTrnState& s = *state_;
  if (s.multi_speaker != kMultiSpeaker) {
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

int SynthesizerTrn::getSpeakerNum() const {
  if (state_ == nullptr) return 0;
  return state_->speaker_count == 0 ? 1 : state_->speaker_count;
}

void SynthesizerTrn::setDecoderWindow(int frames) {
  if (state_ != nullptr) state_->decoder_window = frames;
}

void SynthesizerTrn::setFlowWindow(int frames) {
  if (state_ != nullptr) state_->flow_window = frames;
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
  if (s.frontend_type == FrontEndType::kChinese) {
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
  } else if (s.frontend_type == FrontEndType::kEnglish) {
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
  if (!idsInTable(ids, count)) return nullptr;
  MatrixXf g;  // speaker row, 1 x width; empty without a speaker table
  if (!speakerRow(speaker, g)) return nullptr;

  SynthesisTrace t;
  t.keep_matrices = trace != nullptr && trace->keep_matrices;
  const auto release = [&t](MatrixXf& m) {
    if (!t.keep_matrices) MatrixXf().swap(m);
  };
  StageClock clock;
  // Text encoder: ids -> x (n x hidden), prior mean and log-scale (n x d).
  t.x = s.text_encoder->forward(const_cast<int*>(ids), count, t.m_p, t.logs_p);
  t.encoder_seconds = clock.lap();
  // Durations: log-durations (n x 1), scaled, rounded up to whole frames.
  t.logw = s.duration_predictor->forward(t.x, g, 0.0f);
  release(t.x);
  t.w = (t.logw.array().exp() * length_scale).matrix();
  t.w_ceil = t.w.array().ceil().matrix();
  if (frameCount(t.w_ceil) > kMaxFrames) {
    tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: predicted durations are too long\n");
    return nullptr;
  }
  // Expansion: the prior over the frames, each phone's rows repeated (T x d).
  t.z_p = priorSample(t.m_p, t.logs_p, t.w_ceil);
  release(t.m_p);
  release(t.logs_p);
  t.duration_seconds = clock.lap();
  // Flow: prior sample -> decoder input (T x d), over windows of frames.
  const int flow_context = s.flow->contextFrames();
  t.z = forwardInWindows(t.z_p, windowFrames(s.flow_window, flow_context), flow_context, 1,
                         [&](const MatrixXf& frames) { return s.flow->forward(frames, g); });
  release(t.z_p);
  t.flow_seconds = clock.lap();
  // Decoder: frames -> waveform.
  t.o = decodeInWindows(*s.decoder, t.z, g, s.decoder_window);
  release(t.z);
  t.decoder_seconds = clock.lap();
  // Samples: the waveform in storage order as 16-bit integers.
  int16_t* samples = toSamples(t.o, length);
  release(t.o);
  if (samples != nullptr && trace != nullptr) *trace = std::move(t);
  return samples;
}

bool SynthesizerTrn::idsInTable(const int* ids, int count) const {
  for (int i = 0; i < count; ++i) {
    if (!state_->text_encoder->is_valid_id(ids[i])) {
      tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: phone id outside the model's symbol table\n");
      return false;
    }
  }
  return true;
}

// Speaker ids outside the table fall back to speaker 0.
bool SynthesizerTrn::speakerRow(int speaker, MatrixXf& g) const {
  const SynthesizerTrnState& s = *state_;
  if (s.multi_speaker != kMultiSpeaker) return true;
  if (s.speaker_count == 0) {
    tts_log(TTS_LOG_CAT_DEFAULT, "SynthesizerTrn: the speaker table is empty\n");
    return false;
  }
  const int row = (speaker < 0 || speaker >= s.speaker_count) ? 0 : speaker;
  g = s.speaker_table.row(row);
  return true;
}

MatrixXf expandM(const MatrixXf& x, MatrixXf durations) {
  const FrameRepeats r = frameRepeats(durations);
  MatrixXf out = MatrixXf::Zero(r.frames, x.cols());
  int64_t idx = 0;
  for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(r.per_phone.size()) && j < x.rows(); ++j) {
    if (r.per_phone[j] > 0) {
      out.middleRows(idx, r.per_phone[j]).rowwise() = x.row(j);
      idx += r.per_phone[j];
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

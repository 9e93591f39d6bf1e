#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "matrix.h"

struct SynthesizerTrnState;

// Intermediate results of one synthesis, for tests and diagnostics.
struct SynthesisTrace {
  // false: the timings alone. The stage matrices are then released as soon
  // as the next stage has read them, as in a synthesis without a trace, so
  // a long text never holds them all at once.
  bool keep_matrices = true;
  MatrixXf x;       // text encoder output, n x hidden
  MatrixXf m_p;     // prior mean, n x d
  MatrixXf logs_p;  // prior log-scale, n x d
  MatrixXf logw;    // log-durations, n x 1
  MatrixXf w;       // durations times the length scale, before rounding up
  MatrixXf w_ceil;  // durations rounded up
  MatrixXf z_p;     // prior sample, T x d
  MatrixXf z;       // flow output, T x d
  MatrixXf o;       // decoder output
  // Wall seconds of each stage: text encoder, duration predictor (with the
  // expansion to frames), flow, decoder.
  double encoder_seconds = 0, duration_seconds = 0, flow_seconds = 0, decoder_seconds = 0;
};

class SynthesizerTrn {
 public:
  // Builds from the model array and its size in bytes. A malformed model
  // leaves the synthesizer unbuilt, with one log line saying why.
  SynthesizerTrn(float* model, int size_bytes);
  ~SynthesizerTrn();
  SynthesizerTrn(const SynthesizerTrn&) = delete;
  SynthesizerTrn& operator=(const SynthesizerTrn&) = delete;

  bool isBuilt() const { return state_ != nullptr; }
  int getSpeakerNum() const;

  // Text to malloc'ed 16-bit samples (release with tts_free_data); the count
  // goes to length. Null with length 0 when the synthesis is refused.
  int16_t* infer(const std::string& text, int speaker, float length_scale, int& length);

  // The acoustic pipeline from phone ids on.
  int16_t* inferIds(const int* ids, int count, int speaker, float length_scale, int& length,
                    SynthesisTrace* trace = nullptr);

  // Frames per decoder window. On a long input the decoder runs on
  // overlapping windows, which keeps its memory bounded. Each window sees
  // all the context its samples depend on, so its values equal one pass's
  // within float rounding (its products have other row counts, which Eigen
  // blocks differently): a sample whose value lies that close to a 16-bit
  // step can come out one step off: a small share of the samples, never by
  // more than one step. 0 (the default) sizes the
  // window from the decoder's context, a negative value decodes every input
  // in one pass. The windows do not depend on the thread count, and neither
  // do the samples.
  void setDecoderWindow(int frames);
  // Frames per flow window, taken the same way. The flow is run on
  // overlapping windows too, each with the frames its rows depend on; its
  // rows equal one pass's within float rounding.
  void setFlowWindow(int frames);

  // Word list of the latest Chinese synthesis.
  const std::vector<std::string>& words() const;

  // The front end alone: the phone ids of a text, with the length scale
  // adjusted as the model's language needs; spoken_text receives the text
  // the ids were made from (after normalization).
  std::vector<int> phoneIds(const std::string& text, float& length_scale,
                            std::string* spoken_text = nullptr);

 private:
  bool build(const float* model, int size_bytes);
  bool modulesChain() const;
  bool readSpeakerTable(class ModelReader& in);
  bool speakerWidthFits() const;
  bool readFrontEnd(const float* model, int size_bytes, class ModelReader& in);
  bool readChineseGroups(const float* model, int size_bytes, int64_t cursor);
  bool idsInTable(const int* ids, int count) const;
  bool speakerRow(int speaker, MatrixXf& g) const;
  SynthesizerTrnState* state_ = nullptr;
};

// Repeats row j of x durations(j, 0) times (truncated; non-finite or
// non-positive durations write nothing). At least one row.
MatrixXf expandM(const MatrixXf& x, MatrixXf durations);

// Decoder values to 16-bit samples: x 32737 in single precision, truncated
// toward zero, saturated to the 16-bit range; NaN gives 0.
int16_t toSample(float value);

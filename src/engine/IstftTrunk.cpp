#include "IstftTrunk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "iStft.h"
#include "nn_activations.h"
#include "nn_conv1d.h"
#include "parallel.h"

struct IstftTrunkState {
  int band_count = 0;       // V; used by the multi-band decoders
  int post_fft_size = 0;    // bins = post_fft_size / 2 + 1
  int header_reserved = 0;  // kept, unused
  UpsampleStack stack{"spectral decoder"};
  std::unique_ptr<nn_conv1d> input_conv;
  std::unique_ptr<nn_conv1d> output_conv;  // predicts the spectra
  std::unique_ptr<iStft> istft;
};

namespace {

// Single-precision pi, as the trained phase head expects.
constexpr float kPi = 3.1415927f;

// Spectra rows per piece of the magnitude and phase heads.
constexpr Eigen::Index kSpectraRows = 1024;

void readHeader(ModelReader& in, IstftTrunkState& s) {
  s.band_count = in.readUnusedInt("spectral decoder band_count");
  s.post_fft_size =
      in.readInt("spectral decoder post_fft_size", -ModelReader::kMaxCount, ModelReader::kMaxCount);
  in.check(iStft::accepts(IstftTrunk::kFftSize, IstftTrunk::kHopSize, s.post_fft_size / 2 + 1),
           "spectral decoder post_fft_size " + std::to_string(s.post_fft_size) +
               " gives a bin count outside 9..16, which the 16-point inverse STFT needs");
  s.header_reserved = in.readUnusedInt("spectral decoder header_reserved");
}

// Channel counts must chain from the input convolution through every stage
// to the output convolution.
void checkChain(ModelReader& in, const IstftTrunkState& s) {
  const int channels = s.stack.checkChain(in, s.input_conv->get_out_channels_num());
  in.check(s.output_conv->get_in_channels_num() == channels,
           "spectral decoder output convolution expects " +
               std::to_string(s.output_conv->get_in_channels_num()) + " channels but receives " +
               std::to_string(channels));
}

// One row at the start: row 1 of x mirrored about row 0, or zeros when x
// has no row 1.
MatrixXf reflectPadStart(const MatrixXf& x) {
  MatrixXf padded(x.rows() + 1, x.cols());
  if (x.rows() >= 2) {
    padded.row(0) = x.row(1);
  } else {
    padded.row(0).setZero();
  }
  padded.bottomRows(x.rows()) = x;
  return padded;
}

}  // namespace

IstftTrunk::IstftTrunk(ModelReader& in) : s_(new IstftTrunkState) {
  IstftTrunkState& s = *s_;
  readHeader(in, s);
  s.stack.readCounts(in);
  s.input_conv = std::make_unique<nn_conv1d>(in);
  s.stack.readStages(in);
  s.output_conv = std::make_unique<nn_conv1d>(in);
  s.istft = std::make_unique<iStft>(kFftSize, kHopSize, kWindowSize);
  if (in.ok()) checkChain(in, s);
}

IstftTrunk::~IstftTrunk() { delete s_; }

void IstftTrunk::checkBands(ModelReader& in, int bands) const {
  if (!in.ok()) return;
  const int64_t needed = int64_t{bands} * 2 * bins();
  in.check(bands >= 1 && needed <= getSpectralChannels(),
           "spectral decoder output convolution gives " + std::to_string(getSpectralChannels()) +
               " channels, fewer than " + std::to_string(bands) + " bands of 2 x " +
               std::to_string(bins()) + " spectral channels");
}

MatrixXf IstftTrunk::spectra(const MatrixXf& x) {
  // x: T x latent channels -> (T' + 1) x spectral channels.
  IstftTrunkState& s = *s_;
  MatrixXf y = s.input_conv->forward(x);
  y = s.stack.forward(std::move(y));
  return s.output_conv->forward(reflectPadStart(nn_leaky_relu(y)));
}

MatrixXf IstftTrunk::subbandSignals(const MatrixXf& S, int bands) const {
  // S: F x channels -> 4 (F - 1) x bands.
  const Eigen::Index frames = S.rows();
  if (frames < 2) return MatrixXf(0, bands);
  const int b = bins();
  const Eigen::Index per_band = S.cols() / bands;
  // Every band's magnitudes and phases, in pieces of frames.
  std::vector<MatrixXf> magnitude(bands, MatrixXf(frames, b)), phase(bands, MatrixXf(frames, b));
  const Eigen::Index tile = std::min(frames, kSpectraRows);
  const int64_t tiles = parallel::pieces(frames, tile);
  parallel::forEach(bands * tiles, [&](int64_t piece) {
    const Eigen::Index j = piece / tiles, a = (piece % tiles) * tile;
    const Eigen::Index n = std::min(tile, frames - a), first = j * per_band;
    magnitude[j].middleRows(a, n) = S.block(a, first, n, b).array().exp().matrix();
    phase[j].middleRows(a, n) = (S.block(a, first + b, n, b).array().sin() * kPi).matrix();
  });
  MatrixXf out(kHopSize * (frames - 1), bands);
  for (int j = 0; j < bands; ++j)
    out.col(j) = s_->istft->forward(magnitude[j], phase[j]).transpose();
  return out;
}

int64_t IstftTrunk::samplesPerBand(int64_t frames) const {
  const IstftTrunkState& s = *s_;
  const auto rows = [](int64_t v) {
    return static_cast<int>(std::min<int64_t>(v, std::numeric_limits<int>::max()));
  };
  const int64_t trunk_rows = s.stack.outputLength(s.input_conv->output_length(rows(frames)));
  if (trunk_rows < 1) return 0;
  const int64_t spectra = s.output_conv->output_length(rows(trunk_rows + 1));  // after the pad
  return spectra < 2 ? 0 : kHopSize * (spectra - 1);
}

void IstftTrunk::addContext(double& frames, int64_t& rate) const {
  const IstftTrunkState& s = *s_;
  frames += s.input_conv->reach();
  s.stack.addContext(frames, rate);
  // The start pad mirrors one row; the inverse STFT overlaps
  // kFftSize / kHopSize spectra at every sample.
  frames += static_cast<double>(1 + s.output_conv->reach() + kFftSize / kHopSize + 1) / rate;
  rate *= kHopSize;
}

int IstftTrunk::bandCount() const { return s_->band_count; }
int IstftTrunk::postFftSize() const { return s_->post_fft_size; }
int IstftTrunk::bins() const { return s_->post_fft_size / 2 + 1; }
int IstftTrunk::headerReserved() const { return s_->header_reserved; }
int IstftTrunk::getInputChannels() const { return s_->input_conv->get_in_channels_num(); }
int IstftTrunk::getSpectralChannels() const { return s_->output_conv->get_out_channels_num(); }

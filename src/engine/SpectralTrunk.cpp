/*
 * Reads the spectral decoder block and turns latent frames into per-band signals. The constructor
 * reads, in file order, a header, the stage counts and kernel lists, the input convolution, one
 * transposed convolution per up-sampling stage, num_upsamples × num_res_kernels residual blocks
 * and the output convolution, then checks that channel counts chain. spectra applies leaky ReLU
 * and up-sampling at each stage and averages that stage's residual blocks, then pads one leading
 * row and predicts spectra. subbandSignals turns each band's log-magnitude and phase channels into
 * a signal with the inverse STFT. checkBands validates a band count against the output width.
 */
#include "SpectralTrunk.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ResBlock1.h"
#include "iStft.h"
#include "nn_activations.h"
#include "nn_conv1d.h"
#include "nn_conv1d_transposed.h"

// Fields follow the file's order; the ones marked kept are stored only because the cursor has to
// move past them.
struct SpectralTrunkState {
  int band_count = 0;       // V; used by the multi-band decoders
  int post_fft_size = 0;    // bins = post_fft_size / 2 + 1
  int header_reserved = 0;  // kept, unused
  int num_upsamples = 0;
  std::vector<int> upsample_rates;  // one per stage
  int reserved = 0;                 // kept, unused
  int num_upsample_kernels = 0;
  std::vector<int> upsample_kernel_sizes;  // entry i sets stage i's padding
  int num_res_kernels = 0;
  std::vector<int> res_kernel_sizes;  // kept; only their count matters
  int num_res_dilations = 0;
  std::vector<int> res_dilations;  // kept, 3 per triple, unused
  std::unique_ptr<nn_conv1d> input_conv;
  std::vector<std::unique_ptr<nn_conv1d_transposed>> upsample_convs;  // one per stage
  std::vector<std::unique_ptr<ResBlock1>> res_blocks;  // block j of stage i at i * n_rk + j
  std::unique_ptr<nn_conv1d> output_conv;              // predicts the spectra
  std::unique_ptr<iStft> istft;
};

namespace {

// Single-precision pi, as the trained phase head expects.
constexpr float kPi = 3.1415927f;

// A value that no operation uses, kept as an int: truncated when it fits,
// else 0, so an odd stored value never reaches an undefined conversion.
int keptInt(float v) {
  // The limits are compared in double so the bounds are exact. NaN fails both tests and gives 0.
  // For example, 3.9 gives 3, -2.5 gives -2 and 1e10 gives 0.
  const double d = v;
  if (!(d > std::numeric_limits<int>::min() - 1.0 && d < std::numeric_limits<int>::max() + 1.0))
    return 0;
  return static_cast<int>(v);
}

std::vector<int> keptInts(const MatrixXf& m) {
  std::vector<int> out;
  out.reserve(static_cast<size_t>(m.size()));
  for (Eigen::Index i = 0; i < m.size(); ++i) out.push_back(keptInt(m.data()[i]));
  return out;
}

std::string stageName(int i) { return "spectral decoder up-sampling stage " + std::to_string(i); }

void readHeader(ModelReader& in, SpectralTrunkState& s) {
  s.band_count = keptInt(in.readFloat("spectral decoder band_count"));
  // Negative sizes get past the reader but are refused by the bin check below: for example, 16
  // gives 16 / 2 + 1 = 9 bins.
  s.post_fft_size = in.readInt("spectral decoder post_fft_size", -ModelReader::kMaxCount,
                               ModelReader::kMaxCount);
  in.check(iStft::accepts(SpectralTrunk::kFftSize, SpectralTrunk::kHopSize,
                          s.post_fft_size / 2 + 1),
           "spectral decoder post_fft_size " + std::to_string(s.post_fft_size) +
               " gives a bin count outside 9..16, which the 16-point inverse STFT needs");
  s.header_reserved = keptInt(in.readFloat("spectral decoder header_reserved"));
}

void readCounts(ModelReader& in, SpectralTrunkState& s) {
  s.num_upsamples = in.readInt("spectral decoder num_upsamples");
  // The product is checked after every rate, and the loop stops once the reader fails. For
  // example, rates 8, 8, 2 give 128, which must be at most kMaxUpsampling.
  int64_t total_rate = 1;
  for (int i = 0; i < s.num_upsamples && in.ok(); ++i) {
    const int rate = in.readInt("spectral decoder upsample rate", 1, SpectralTrunk::kMaxUpsampling);
    total_rate *= rate;
    in.check(total_rate <= SpectralTrunk::kMaxUpsampling,
             "spectral decoder up-sampling rates multiply to more than " +
                 std::to_string(SpectralTrunk::kMaxUpsampling));
    s.upsample_rates.push_back(rate);
  }
  s.reserved = keptInt(in.readFloat("spectral decoder reserved value"));
  s.num_upsample_kernels = in.readInt("spectral decoder num_upsample_kernels");
  // Every stage needs its own kernel size because readStages indexes this list by stage. Extra
  // sizes are read but never used.
  in.check(s.num_upsample_kernels >= s.num_upsamples,
           "spectral decoder has fewer up-sampling kernel sizes than stages");
  const MatrixXf kernels =
      in.readMatrix("spectral decoder upsample kernel sizes", s.num_upsample_kernels, 1);
  for (Eigen::Index i = 0; i < kernels.size() && in.ok(); ++i) {
    const float k = kernels(i);
    // Range-checked before conversion, so the kernel sizes that are stored are never negative.
    in.check(k >= 0.0f && k <= ModelReader::kMaxCount,
             "spectral decoder upsample kernel size " + std::to_string(k) + " is out of range");
    s.upsample_kernel_sizes.push_back(keptInt(k));
  }
  // At least one block per stage, so spectra always has a res_blocks[first] to start the sum.
  s.num_res_kernels = in.readInt("spectral decoder num_res_kernels", 1);
  s.res_kernel_sizes =
      keptInts(in.readMatrix("spectral decoder res kernel sizes", s.num_res_kernels, 1));
  s.num_res_dilations = in.readInt("spectral decoder num_res_dilations");
  s.res_dilations = keptInts(
      in.readMatrix("spectral decoder res dilations", 3 * int64_t{s.num_res_dilations}, 1));
}

// floor((k - u) / 2), halved in floating point as the stored models expect.
int stagePadding(int kernel, int rate) {
  // For kernel 16 and rate 8 this gives 4; for kernel 7 and rate 4 it gives floor(1.5) = 1.
  return static_cast<int>(std::floor((static_cast<double>(kernel) - rate) / 2.0));
}

void readStages(ModelReader& in, SpectralTrunkState& s) {
  for (int i = 0; i < s.num_upsamples && in.ok(); ++i) {
    const int rate = s.upsample_rates[i];
    const int kernel = s.upsample_kernel_sizes[i];
    // A kernel smaller than its rate would give a negative padding; the check is made before the
    // stage is built.
    in.check(kernel >= rate, stageName(i) + ": kernel size " + std::to_string(kernel) +
                                 " below its rate " + std::to_string(rate) +
                                 " gives a negative padding");
    s.upsample_convs.push_back(
        std::make_unique<nn_conv1d_transposed>(in, rate, stagePadding(kernel, rate)));
  }
  // Blocks are laid out stage by stage, so block j of stage i sits at i × num_res_kernels + j.
  const int64_t blocks = int64_t{s.num_upsamples} * s.num_res_kernels;
  for (int64_t b = 0; b < blocks && in.ok(); ++b)
    s.res_blocks.push_back(std::make_unique<ResBlock1>(in));
}

// Channel counts must chain from the input convolution through every stage
// to the output convolution.
void checkChain(ModelReader& in, const SpectralTrunkState& s) {
  // Follows the channel count through each stage. A residual block that reports 0 channels is
  // accepted.
  int channels = s.input_conv->get_out_channels_num();
  for (int i = 0; i < s.num_upsamples; ++i) {
    const nn_conv1d_transposed& up = *s.upsample_convs[i];
    in.check(up.get_in_channels_num() == channels,
             stageName(i) + " expects " + std::to_string(up.get_in_channels_num()) +
                 " channels but receives " + std::to_string(channels));
    channels = up.get_out_channels_num();
    for (int j = 0; j < s.num_res_kernels; ++j) {
      const int block_channels = s.res_blocks[int64_t{i} * s.num_res_kernels + j]->getChannels();
      in.check(block_channels == 0 || block_channels == channels,
               stageName(i) + ": residual block " + std::to_string(j) + " has " +
                   std::to_string(block_channels) + " channels, the stage " +
                   std::to_string(channels));
    }
  }
  in.check(s.output_conv->get_in_channels_num() == channels,
           "spectral decoder output convolution expects " +
               std::to_string(s.output_conv->get_in_channels_num()) + " channels but receives " +
               std::to_string(channels));
}

// One row at the start: row 1 of x mirrored about row 0, or zeros when x
// has no row 1.
MatrixXf reflectPadStart(const MatrixXf& x) {
  // Rows a, b, c become b, a, b, c; a single row a becomes 0, a; no rows give one zero row.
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

SpectralTrunk::SpectralTrunk(ModelReader& in) : s_(new SpectralTrunkState) {
  SpectralTrunkState& s = *s_;
  readHeader(in, s);
  readCounts(in, s);
  s.input_conv = std::make_unique<nn_conv1d>(in);
  readStages(in, s);
  s.output_conv = std::make_unique<nn_conv1d>(in);
  s.istft = std::make_unique<iStft>(kFftSize, kHopSize, kWindowSize);
  // checkChain indexes every stage's convolution and blocks, so it runs only when the whole block
  // was read.
  if (in.ok()) checkChain(in, s);
}

SpectralTrunk::~SpectralTrunk() { delete s_; }

void SpectralTrunk::checkBands(ModelReader& in, int bands) const {
  if (!in.ok()) return;
  // Computed in 64 bits. For example, 4 bands of 9 bins need 4 × 2 × 9 = 72 output channels.
  const int64_t needed = int64_t{bands} * 2 * bins();
  in.check(bands >= 1 && needed <= getSpectralChannels(),
           "spectral decoder output convolution gives " + std::to_string(getSpectralChannels()) +
               " channels, fewer than " + std::to_string(bands) + " bands of 2 x " +
               std::to_string(bins()) + " spectral channels");
}

MatrixXf SpectralTrunk::spectra(const MatrixXf& x) {
  // x: T x latent channels -> (T' + 1) x spectral channels.
  SpectralTrunkState& s = *s_;
  MatrixXf y = s.input_conv->forward(x);
  // The blocks' outputs are summed and then divided by this count, which gives their mean.
  const float blocks_per_stage = static_cast<float>(s.num_res_kernels);
  for (int i = 0; i < s.num_upsamples; ++i) {
    // Leaky ReLU with slope 0.1 runs before every up-sampling step.
    y = s.upsample_convs[i]->forward(nn_leaky_relu(y, 0.1f));
    // Every block of the stage reads the same input; their sum is kept in place.
    const int64_t first = int64_t{i} * s.num_res_kernels;
    MatrixXf sum = s.res_blocks[first]->forward(y);
    for (int j = 1; j < s.num_res_kernels; ++j) sum += s.res_blocks[first + j]->forward(y);
    sum.array() /= blocks_per_stage;
    // Swapping moves the averaged result into y without a copy.
    y.swap(sum);
  }
  return s.output_conv->forward(reflectPadStart(nn_leaky_relu(y)));
}

MatrixXf SpectralTrunk::subbandSignals(const MatrixXf& S, int bands) const {
  // S: F x channels -> 4 (F - 1) x bands.
  const Eigen::Index frames = S.rows();
  // Fewer than two frames give an empty signal; otherwise each band gets kHopSize × (frames − 1)
  // samples.
  if (frames < 2) return MatrixXf(0, bands);
  const int b = bins();
  // Each band owns per_band columns: b log-magnitudes, then b phase channels. Columns past 2b in a
  // band are ignored. checkBands requires at least one band.
  const Eigen::Index per_band = S.cols() / bands;
  MatrixXf out(kHopSize * (frames - 1), bands);
  MatrixXf magnitude(frames, b), phase(frames, b);
  for (int j = 0; j < bands; ++j) {
    const Eigen::Index first = j * per_band;
    // exp turns the log-magnitudes into magnitudes; sin × kPi keeps each phase within [−π, π].
    magnitude = S.middleCols(first, b).array().exp().matrix();
    phase = (S.middleCols(first + b, b).array().sin() * kPi).matrix();
    out.col(j) = s_->istft->forward(magnitude, phase).transpose();
  }
  return out;
}

int SpectralTrunk::bandCount() const { return s_->band_count; }
int SpectralTrunk::postFftSize() const { return s_->post_fft_size; }
// Derived from post_fft_size each time; for example, 16 gives 9.
int SpectralTrunk::bins() const { return s_->post_fft_size / 2 + 1; }
int SpectralTrunk::headerReserved() const { return s_->header_reserved; }
int SpectralTrunk::getInputChannels() const { return s_->input_conv->get_in_channels_num(); }
int SpectralTrunk::getSpectralChannels() const { return s_->output_conv->get_out_channels_num(); }

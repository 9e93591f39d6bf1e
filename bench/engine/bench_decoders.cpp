// The spectral heads and decoders at the sizes of a trained model: the
// inverse STFT as one product against the per-frame FFT it replaces, the
// PQMF bank as a polyphase product against the up-sampler and 63-tap
// convolution it replaces, and the three spectral decoders end to end.
//
// Sizes: 1 s of 16 kHz speech is 62.5 frames of latent features; the trunk
// up-samples by 16 (rates 4, 4), so per band the inverse STFT sees 16 frames
// per latent frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
#include <unsupported/Eigen/FFT>
#include <vector>

#include "Generator_Istft.h"
#include "Generator_MBB.h"
#include "Generator_MS.h"
#include "ModelReader.h"
#include "hann.h"
#include "iStft.h"
#include "nn_conv1d.h"
#include "nn_conv1d_transposed.h"
#include "pqmf.h"

namespace {

// --- inverse STFT ---------------------------------------------------------

// One Eigen FFT per frame (the transform the product form replaces), with
// the same overlap-add and envelope division.
MatrixXf istftByFft(const MatrixXf& mag, const MatrixXf& phase) {
  constexpr int n_fft = 16, hop = 4;
  const Eigen::Index frames = mag.rows(), bins = mag.cols();
  const Eigen::Index total = n_fft + (frames - 1) * hop;
  Eigen::VectorXf y = Eigen::VectorXf::Zero(total), e = Eigen::VectorXf::Zero(total);
  const Eigen::Map<const Eigen::VectorXf> w(hann_w, n_fft), w2(hann_w_pow, n_fft);
  Eigen::FFT<float> fft;
  Eigen::VectorXcf spectrum(n_fft);
  Eigen::VectorXf frame(n_fft);
  for (Eigen::Index i = 0; i < frames; ++i) {
    for (Eigen::Index m = 0; m < bins; ++m)
      spectrum[m] = std::exp(std::complex<float>(0.0f, phase(i, m))) * mag(i, m);
    for (Eigen::Index k = bins; k < n_fft; ++k) spectrum[k] = std::conj(spectrum[2 * bins - 2 - k]);
    fft.inv(frame, spectrum);
    y.segment(i * hop, n_fft) += frame.cwiseProduct(w);
    e.segment(i * hop, n_fft) += w2;
  }
  const Eigen::ArrayXf out =
      (e.array().cast<double>() > 1e-14).select(y.array() / e.array(), y.array());
  return out.segment(n_fft / 2, (frames - 1) * hop).matrix().transpose();
}

MatrixXf randomPhase(Eigen::Index frames) { return MatrixXf::Random(frames, 9) * 3.1415927f; }
MatrixXf randomMagnitude(Eigen::Index frames) {
  return MatrixXf::Random(frames, 9).array().exp().matrix();
}

void BM_IstftProduct(benchmark::State& state) {
  const MatrixXf mag = randomMagnitude(state.range(0)), phase = randomPhase(state.range(0));
  const iStft istft(16, 4, 16);
  for (auto _ : state) benchmark::DoNotOptimize(istft.forward(mag, phase));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IstftEigenFft(benchmark::State& state) {
  const MatrixXf mag = randomMagnitude(state.range(0)), phase = randomPhase(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(istftByFft(mag, phase));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// 1000 frames: one band of 1 s; 40000: four bands of 10 s.
BENCHMARK(BM_IstftProduct)->Arg(1000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IstftEigenFft)->Arg(1000)->Arg(40000)->Unit(benchmark::kMicrosecond);

// --- PQMF bank -------------------------------------------------------------

void BM_PqmfPolyphase(benchmark::State& state) {
  const MatrixXf y = MatrixXf::Random(state.range(0), 4);
  const pqmf bank(4);
  for (auto _ : state) benchmark::DoNotOptimize(bank.forward(y));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 4);
}

// The bank as two layers: the up-sampler, 31 zero rows on each side and the
// 63-tap convolution over every (mostly zero) row.
void BM_PqmfConvolutions(benchmark::State& state) {
  const MatrixXf y = MatrixXf::Random(state.range(0), 4);
  const pqmf bank(4);
  MatrixXf up_weight = MatrixXf::Zero(4, 16);
  for (int j = 0; j < 4; ++j) up_weight(j, 4 * j) = 4.0f;
  nn_conv1d_transposed upsampler(4, 4, 4, 0, 1, 0, 4, up_weight, MatrixXf());
  nn_conv1d synthesis(4, 1, 63, 31, 1, 0, bank.filterWeights(), MatrixXf());
  for (auto _ : state) benchmark::DoNotOptimize(synthesis.forward(upsampler.forward(y)));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 4);
}

// 40000 sub-band rows: 10 s of 16 kHz speech.
BENCHMARK(BM_PqmfPolyphase)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PqmfConvolutions)->Arg(40000)->Unit(benchmark::kMicrosecond);

// --- decoders ----------------------------------------------------------------

// Weights of size 1 / sqrt(fan-in), so activations stay of order 1.
void putConv(std::vector<float>& v, int in, int out, int k, int pad, int dil, float seed) {
  v.insert(v.end(), {float(out), float(in), float(k), float(pad), float(dil), 1.0f});
  const float scale = 1.0f / std::sqrt(float(in * k));
  for (int i = 0; i < in * k * out; ++i) v.push_back(scale * std::sin(seed + 0.37f * i));
  for (int o = 0; o < out; ++o) v.push_back(0.01f * std::cos(seed + o));
}

void putTconv(std::vector<float>& v, int in, int out, int k, float seed) {
  v.insert(v.end(), {float(out), float(in), float(k), 0.0f, 1.0f, 1.0f, 1.0f});
  const float scale = 1.0f / std::sqrt(float(in));
  for (int i = 0; i < in * k * out; ++i) v.push_back(scale * std::sin(seed + 0.29f * i));
  for (int o = 0; o < out; ++o) v.push_back(0.01f * std::cos(seed + o));
}

// 192 latent channels, 512 after the input convolution, rates 4 and 4 with
// kernels 16, residual kernels 3, 7, 11 with dilations 1, 3, 5, 4 bands of
// FFT 16.
std::vector<float> realisticBlock(int spectral_channels, bool band_conv) {
  std::vector<float> v = {4, 16, 0, 2, 4, 4, 0, 2, 16, 16, 3, 3, 7, 11, 3};
  for (int t = 0; t < 3; ++t) v.insert(v.end(), {1, 3, 5});
  putConv(v, 192, 512, 7, 3, 1, 0.1f);
  putTconv(v, 512, 256, 16, 0.2f);
  putTconv(v, 256, 128, 16, 0.3f);
  const int channels[2] = {256, 128}, kernels[3] = {3, 7, 11}, dilations[3] = {1, 3, 5};
  for (int stage = 0; stage < 2; ++stage) {
    for (int j = 0; j < 3; ++j) {
      v.push_back(3);
      const int c = channels[stage], k = kernels[j];
      for (int l = 0; l < 3; ++l)
        putConv(v, c, c, k, (k - 1) * dilations[l] / 2, dilations[l], l + j);
      for (int l = 0; l < 3; ++l) putConv(v, c, c, k, (k - 1) / 2, 1, 2.0f * l - j);
    }
  }
  putConv(v, 128, spectral_channels, 7, 3, 1, 0.9f);
  if (band_conv) putConv(v, 4, 1, 63, 31, 1, 1.3f);
  return v;
}

template <class Decoder>
void runDecoder(benchmark::State& state, int spectral_channels, bool band_conv) {
  const std::vector<float> model = realisticBlock(spectral_channels, band_conv);
  ModelReader in(model.data(), model.size());
  Decoder decoder(in, 0);
  if (!in.ok()) {
    state.SkipWithError(in.error().c_str());
    return;
  }
  const MatrixXf x = MatrixXf::Random(state.range(0), 192);
  Eigen::Index samples = 0;
  for (auto _ : state) {
    const MatrixXf y = decoder.forward(x, MatrixXf());
    samples = y.size();
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * samples);
}

void BM_DecoderIstft(benchmark::State& state) { runDecoder<Generator_Istft>(state, 18, false); }
void BM_DecoderMS(benchmark::State& state) { runDecoder<Generator_MS>(state, 72, true); }
void BM_DecoderMBB(benchmark::State& state) { runDecoder<Generator_MBB>(state, 72, false); }

// 63 latent frames: about 1 s of speech for the multi-band forms.
BENCHMARK(BM_DecoderIstft)->Arg(63)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderMS)->Arg(63)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderMBB)->Arg(63)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

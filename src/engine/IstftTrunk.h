#pragma once
// The part the three spectral decoders share: the HiFi-GAN up-sampling
// trunk, a one-row reflection pad, the output convolution that predicts
// magnitude-and-phase spectra, and the inverse STFT (FFT 16, hop 4) that
// turns each sub-band's spectra into samples.
//
// Model block: band_count, post_fft_size, header_reserved, n_up; the n_up
// up-sampling rates, a reserved value, n_k and n_k up-sampling kernel sizes
// (n_k >= n_up), n_rk and n_rk residual kernel sizes, n_rd and 3 * n_rd
// residual dilations (only n_rk is used); the input convolution, n_up
// transposed convolutions, n_up * n_rk residual blocks (stage by stage) and
// the output convolution.
#include "ModelReader.h"
#include "UpsampleStack.h"
#include "matrix.h"

struct IstftTrunkState;

class IstftTrunk {
 public:
  // Largest product of the up-sampling rates accepted (as for HiFi-GAN).
  static constexpr int kMaxUpsampling = UpsampleStack::kMaxUpsampling;
  // The inverse STFT of every spectral decoder.
  static constexpr int kFftSize = 16;
  static constexpr int kHopSize = 4;
  static constexpr int kWindowSize = 16;

  // Reads the block and checks that the channel counts chain and that
  // post_fft_size gives a bin count the inverse STFT accepts.
  explicit IstftTrunk(ModelReader& in);
  ~IstftTrunk();
  IstftTrunk(const IstftTrunk&) = delete;
  IstftTrunk& operator=(const IstftTrunk&) = delete;

  // Refuses (through in) a band split the output convolution cannot feed:
  // fewer than bands * 2 * bins() spectral channels.
  void checkBands(ModelReader& in, int bands) const;

  // x: T x latent channels -> S: (T' + 1) x spectral channels, T' being the
  // rows after the up-sampling stages.
  MatrixXf spectra(const MatrixXf& x);

  // S: F x channels -> 4 (F - 1) x bands (0 rows when F < 2). Band j reads
  // its m = channels / bands columns from j * m: magnitudes exp of the
  // first bins(), phases pi * sin of the next bins().
  MatrixXf subbandSignals(const MatrixXf& S, int bands) const;

  // Samples per band that subbandSignals(spectra(x)) gives for `frames` rows of x.
  int64_t samplesPerBand(int64_t frames) const;
  // Adds the frames on either side that a band sample depends on; `rate`
  // becomes the band samples per frame.
  void addContext(double& frames, int64_t& rate) const;

  int bandCount() const;  // as stored (truncated; 0 when not a number)
  int postFftSize() const;
  int bins() const;  // post_fft_size / 2 + 1
  int headerReserved() const;
  int getInputChannels() const;
  int getSpectralChannels() const;

 private:
  IstftTrunkState* s_ = nullptr;
};

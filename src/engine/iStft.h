#pragma once
// Inverse short-time Fourier transform: magnitude and phase frames to a
// waveform by inverse real DFTs, the Hann window, overlap-add and division
// by the overlap-added squared window.
#include "matrix.h"

struct iStftState;

class iStft {
 public:
  // window_size is kept for the record; the window is always fft_size long.
  iStft(int fft_size, int hop_size, int window_size);
  ~iStft();
  iStft(const iStft&) = delete;
  iStft& operator=(const iStft&) = delete;

  // True when forward can run with these sizes and `bins` spectrum columns:
  // the window tables cover the FFT and bins 0..fft_size / 2 are all given.
  static bool accepts(int fft_size, int hop_size, int bins);

  // magnitude, phase: F frames x B bins (bin 0 first) -> 1 x (F - 1) * hop
  // samples. Sizes that accepts() refuses, or a phase smaller than the
  // magnitude, give an empty 1 x 0 result.
  MatrixXf forward(const MatrixXf& magnitude, const MatrixXf& phase) const;

  int fftSize() const;
  int hopSize() const;
  int windowSize() const;

 private:
  iStftState* state_;
};

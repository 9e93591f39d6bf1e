#pragma once
// The synthesis window of the inverse STFT: the periodic Hann window of
// length 16 and its square, stored as tables so every build and the
// reference implementation use bit-identical values.
constexpr int kHannLength = 16;

extern const float hann_w[kHannLength];
extern const float hann_w_pow[kHannLength];

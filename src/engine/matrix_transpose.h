#pragma once
// Transposed copies between the engine's time-major matrices (time x
// channels) and the channel-major ones its fast convolutions work in. They go
// through 16 x 16 tiles held in registers: a plain transposed assignment
// reads the column-major source across its stride one element at a time,
// several times slower.
#include "matrix.h"

// dst = f(src)^T, f = leaky_relu with that slope when slope >= 0, else the identity.
void copyTransposed(const Eigen::Ref<const MatrixXf>& src, Eigen::Ref<MatrixXf> dst,
                    float slope = -1.0f);

// dst += src^T.
void addTransposed(const Eigen::Ref<const MatrixXf>& src, Eigen::Ref<MatrixXf> dst);

// src^T as a new matrix.
MatrixXf transposed(const MatrixXf& src);

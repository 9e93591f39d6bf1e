#pragma once
#include "matrix.h"

// rows x cols normal samples, filled column by column. The engine and the
// distribution are process-wide: seeded from the clock at the first call,
// shared by every caller on any thread (one call at a time); later calls
// ignore their mean and stddev.
MatrixXf rand_gen(int rows, int cols, float mean, float stddev);

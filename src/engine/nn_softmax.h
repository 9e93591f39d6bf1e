#pragma once
#include "matrix.h"

// axis 0: every row sums to 1; any other axis: every column sums to 1.
// Exponentials are taken as they are (no maximum subtracted); only a line
// whose plain sum overflows, or is below n * 2^-102 for a line of n values
// (its maximum below about -70.7 + ln n, where the exponentials leave
// float's normal range), is computed with its maximum subtracted, which
// gives the same values where the plain form is exact.
MatrixXf nn_softmax(const MatrixXf& x, int axis);

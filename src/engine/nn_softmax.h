#pragma once
#include "matrix.h"

// axis 0: every row sums to 1; any other axis: every column sums to 1.
// Exponentials are taken as they are (no maximum subtracted); only a line
// whose plain sum overflows or vanishes is computed with its maximum
// subtracted, which gives the same values where the plain form is defined.
MatrixXf nn_softmax(const MatrixXf& x, int axis);

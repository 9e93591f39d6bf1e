#pragma once
// GRU step and sequence runner with the gate order of the stored weights:
// reset r, update z, candidate n, each H of the 3H gate columns.
//
// Shapes (checked by whoever builds the weights, not here):
//   x: 1 x I, h: 1 x H, W_ih: 3H x I, W_hh: 3H x H, b_ih, b_hh: 1 x 3H.
#include "matrix.h"

// One step: the new state, 1 x H. The reset gate scales the whole hidden-side
// candidate term, its bias included.
MatrixXf gru_cell(const MatrixXf& x, const MatrixXf& h, const MatrixXf& W_ih, const MatrixXf& W_hh,
                  const MatrixXf& b_ih, const MatrixXf& b_hh);

// Runs `steps` steps over the rows of `input` from h0: input.rows() x H, row t
// the state after step t; rows not reached stay zero. Steps beyond the input's
// rows are not run.
MatrixXf gru(const MatrixXf& input, int steps, const MatrixXf& W_ih, const MatrixXf& W_hh,
             const MatrixXf& b_ih, const MatrixXf& b_hh, const MatrixXf& h0);

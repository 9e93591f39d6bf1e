/*
 * Implements a GRU layer. gru feeds the rows of input one at a time through gru_cell, carrying the
 * state from step to step and storing each new state in its output row.
 */
#include "gru.h"

#include <algorithm>

#include "nn_activations.h"

MatrixXf gru_cell(const MatrixXf& x, const MatrixXf& h, const MatrixXf& W_ih, const MatrixXf& W_hh,
                  const MatrixXf& b_ih, const MatrixXf& b_hh) {
  const MatrixXf gi = x * W_ih.transpose() + b_ih;  // 1 x 3H
  const MatrixXf gh = h * W_hh.transpose() + b_hh;  // 1 x 3H
  // H is taken from the bias width, not passed in: with H = 4, gi has 12 columns, gates is 8 for r
  // and z, and hidden is 4 for n.
  const Eigen::Index gates = gi.cols() * 2 / 3;     // r and z: 2H columns
  const Eigen::Index hidden = gi.cols() - gates;
  const MatrixXf rz = nn_sigmoid(gi.leftCols(gates) + gh.leftCols(gates));
  const auto r = rz.leftCols(gates / 2);
  const auto z = rz.rightCols(gates - gates / 2);
  const MatrixXf n = nn_tanh(gi.rightCols(hidden) + r.cwiseProduct(gh.rightCols(hidden)));
  // A z near 1 keeps the old state, and a z near 0 takes the candidate.
  return z.cwiseProduct(h) + (1.0f - z.array()).matrix().cwiseProduct(n);
}

MatrixXf gru(const MatrixXf& input, int steps, const MatrixXf& W_ih, const MatrixXf& W_hh,
             const MatrixXf& b_ih, const MatrixXf& b_hh, const MatrixXf& h0) {
  MatrixXf states = MatrixXf::Zero(input.rows(), h0.cols());
  // A negative steps runs nothing; steps = 30 over 5 rows runs 5.
  const Eigen::Index run = std::min<Eigen::Index>(std::max(steps, 0), input.rows());
  MatrixXf h = h0;
  for (Eigen::Index t = 0; t < run; ++t) {
    h = gru_cell(input.row(t), h, W_ih, W_hh, b_ih, b_hh);
    states.row(t) = h;
  }
  return states;
}

/*
 * Reads a shift and a log-scale column for a channel count given by the caller, and maps each row
 * x to (x - shift) * exp(-log_scale). After a failed read both columns are zero, so forward
 * returns its input unchanged.
 */
#include "ElementwiseAffine.h"

struct ElementwiseAffineState {
  int channels = 0;
  MatrixXf shift;      // channels x 1
  MatrixXf log_scale;  // channels x 1
};

ElementwiseAffine::ElementwiseAffine(ModelReader& in, int channels)
    : s_(new ElementwiseAffineState) {
  in.check(channels >= 0, "affine flow channel count is negative");
  // A negative count fails the check above and is stored as 0, so both reads ask for zero rows.
  s_->channels = channels < 0 ? 0 : channels;
  s_->shift = in.readMatrix("affine flow shift", s_->channels, 1);
  s_->log_scale = in.readMatrix("affine flow log-scale", s_->channels, 1);
  if (!in.ok()) {
    s_->shift = MatrixXf::Zero(s_->channels, 1);
    s_->log_scale = MatrixXf::Zero(s_->channels, 1);
  }
}

ElementwiseAffine::~ElementwiseAffine() { delete s_; }

MatrixXf ElementwiseAffine::forward(const MatrixXf& x) {
  // x: T x channels -> T x channels.
  const ElementwiseAffineState& s = *s_;
  const Eigen::RowVectorXf shift = s.shift.col(0).transpose();
  const Eigen::RowVectorXf scale = (-s.log_scale.col(0).array()).exp().matrix().transpose();
  return ((x.rowwise() - shift).array().rowwise() * scale.array()).matrix();
}

int ElementwiseAffine::getChannels() const { return s_->channels; }

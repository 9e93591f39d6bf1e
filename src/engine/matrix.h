#pragma once
// The one numeric type of the engine: rows are time steps (or phones),
// columns are channels; storage is column-major.
#include <Eigen/Dense>

using MatrixXf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic>;

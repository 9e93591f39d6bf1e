#pragma once
#include "Generator_base.h"
#include "matrix.h"

// The decoder's output for the frames z (T x channels) with the speaker row
// g, decoded over overlapping windows of frames so that the decoder's memory
// stays bounded on a long input. window_setting is as
// SynthesizerTrn::setDecoderWindow takes it: frames per window, 0 for a
// window sized from the decoder's context, negative for one pass.
MatrixXf decodeInWindows(Generator_base& decoder, const MatrixXf& z, const MatrixXf& g,
                         int window_setting);

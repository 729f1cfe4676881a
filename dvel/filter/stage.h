// The filter stage: one band-passed, RMS-normalised copy of the whole gather
// per centre frequency, written record by record.
#pragma once

#include <span>
#include <string_view>

#include "seg/seg.h"

namespace dvel {

// The filter applied by the stage (type code, bandwidth, order, centre
// frequency, normalisation gate t1..t2 in seconds, direction mode). npoles
// receives the even order actually used.
struct FilterSpec {
    int type = 1;
    float bw = 0.0f;
    int npoles = 14;
    float fc = 0.0f;
    float t1 = 0.0f;
    float t2 = 0.0f;
    int mode = 0;
};

// l2norm: y[k] = x[k] / rms for k = 0..n-1, rms over the gate samples
// i1..i2 (from 1) derived from t1, t2 (double-precision sum of squares; an
// rms of 0 is taken as 1).
void l2norm(int n, std::span<const float> x, std::span<float> y, float dt, float t1, float t2);

// filter: for i = 1..ntr read record i of `input` into `trace` (end flag not
// examined), arma it into `work`, l2norm it back into `trace`, and write it as
// record i of `output` (segout with output's name when it is not yet open).
// Both channels are left open.
void filter(int ntr, seg::Reader& input, seg::Channel& output, std::string_view outname,
            FilterSpec& spec, std::span<float> trace, std::span<float> work);

}  // namespace dvel

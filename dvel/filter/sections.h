// Recursive filter sections: one second-order section designed by the
// bilinear transform with tangent pre-warping, run as a cascade of identical
// passes forward (minimum phase) or forward then backward (zero phase).
#pragma once

#include <span>

namespace dvel {

// Coefficients of one section. b0, b1, b2 apply to x[j], x[j-1], x[j-2];
// a0 divides every term; a1, a2 apply to y[j-1], y[j-2].
struct Section {
    float b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
};

// Filter type codes.
constexpr int kLowPass = 0;
constexpr int kBandPass = 1;
constexpr int kHighPass = 2;
// Direction modes: 1 = minimum phase (forward only); any other = zero phase.
constexpr int kMinimumPhase = 1;
constexpr int kZeroPhase = 0;

Section bpass(float fc, float bw, int npass, float dt);
Section lpass(float fc, int npass, float dt);
Section hpass(float fc, int npass, float dt);

enum class ArmaStatus { ok, bad_type, too_short };

// arma: filter x[0..n-1] into y by npoles/2 passes of one section per
// direction. npoles is made even (2 * (npoles / 2)) and written back. After
// each pass x holds that pass's output, so x and y end equal. A type code
// other than 0, 1, 2 or n < 2 is rejected: nothing is filtered, npoles is
// unchanged.
ArmaStatus arma(int n, std::span<float> x, std::span<float> y, int type, float fc, float bw,
                int& npoles, float dt, int mode);

}  // namespace dvel

// Constants of dvel's single-precision arithmetic, shared by the filter
// designs and the shift measurement so that both use the same bits.
#pragma once

namespace dvel {

// pi and 2 pi as the single-precision values the formulas are written with
// (3.1415925 is one float below the nearest float to pi; doubling it is
// exact, so kTwoPi == 2.0f * kPi).
constexpr float kPi = 3.1415925f;
constexpr float kTwoPi = 6.283185f;
static_assert(kTwoPi == 2.0f * kPi);

}  // namespace dvel

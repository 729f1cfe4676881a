// The alignment kernels: a trace shifted by s seconds with linear
// interpolation (vshft's arithmetic), optionally added into the running stack
// S and energy E of the window in the same sweep.
//
// Two implementations of one definition. The reference runs sample by
// sample, in the written order of vshft's arithmetic (below). The fast one runs a vector of
// samples at a time (4, 8 or 16, by the widest unit the processor has); each
// lane performs the reference's single-precision operations on its own
// sample, in the same order and grouping, with true divisions and no fused
// multiply-add, so every output sample, S[i] and E[i] is identical to the
// bit. Only how the two neighbouring input samples of each output sample are
// fetched differs: one contiguous load when the samples of a vector need
// consecutive neighbours (the usual case), a per-lane look-up otherwise.
#pragma once

namespace dvel::align {

// shift_reference / shift_fast: y[i] = x(t) at t = i * dt + s for i = 0..n-1
// when 0 <= t < (n - 1) * dt, else 0, with
//     k = trunc(t / dt + 1) held to 1..n-1 (1-based sample at or before t),
//     x(t) = x[k] + (t - (k - 1) * dt) * ((x[k+1] - x[k]) / dt);
// then, when stk is given, stk[i] = stk[i] + y[i], and when eng is given too,
// eng[i] = eng[i] + y[i] * y[i].
// Input:  n >= 2, x with n samples, s and dt in seconds; stk, eng with n
//         entries or null (eng is used only with stk).
// Output: y[0..n-1]; stk, eng updated.
// Notes:  x, y, stk and eng must not overlap.
void shift_reference(int n, const float* x, float* y, float s, float dt, float* stk, float* eng);
void shift_fast(int n, const float* x, float* y, float s, float dt, float* stk, float* eng);

// accumulate_reference / accumulate_fast: stk[i] = stk[i] + y[i] and, when
// eng is given, eng[i] = eng[i] + y[i] * y[i], for i = 0..n-1 (n >= 0).
void accumulate_reference(int n, const float* y, float* stk, float* eng);
void accumulate_fast(int n, const float* y, float* stk, float* eng);

}  // namespace dvel::align

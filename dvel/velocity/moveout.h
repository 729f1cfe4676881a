// Moveout alignment: delay one window trace so that its direct arrival, at a
// trial velocity, lines up with the later of the two window-end arrivals.
//
// Traces are held 0-based: sample k (k = 1..n) at time (k - 1) * dt is x[k-1].
// All arithmetic is single precision in the order written in each routine, so
// that every caller (scan, golden-section objective, shift measurement) sees
// bit-identical aligned traces for the same velocity.
#pragma once

#include <span>

#include "dvel/geometry/geometry.h"

namespace dvel {

// valxx: linear interpolation of x at time t.
//
// Input:  t   time in seconds, 0 <= t < (n - 1) * dt for a meaningful value.
//         x   the trace, at least n samples (x[0] at time 0).
//         dt  sample interval in seconds (> 0).
//         n   samples in the trace (>= 2).
// Output: x[k] + (t - (k - 1) * dt) * ((x[k+1] - x[k]) / dt) in 1-based
//         sample numbers, with k = trunc(t / dt + 1), the sample at or before t.
// Notes:  When rounding in t / dt puts k at n for a t just below the last
//         sample's time, k = n - 1 is used so that sample k + 1 exists. A t
//         outside the trace (or not a number) never reads outside x: k is held
//         to 1..n - 1, which extrapolates from the nearest end pair. n is held
//         to the size of x; with fewer than 2 samples the result is x[0]
//         (or 0 for an empty trace).
float valxx(float t, std::span<const float> x, float dt, int n);

// vshft: shift a trace by s seconds, y(t) = x(t + s).
//
// Input:  n   samples (x and y hold at least n).
//         x   input trace.
//         s   shift in seconds; negative delays the trace.
//         dt  sample interval in seconds.
// Output: y[i-1] = valxx((i - 1) * dt + s) for i = 1..n when that source
//         time lies in [0, (n - 1) * dt), otherwise 0. The last sample of an
//         unshifted trace is therefore 0, and |s| beyond the trace length
//         gives an all-zero trace.
// Notes:  x and y must not overlap.
void vshft(int n, std::span<const float> x, std::span<float> y, float s, float dt);

// aplyv: align window trace j for velocity v.
//
// Input:  n         samples (x and y hold at least n).
//         x         the samples of trace j.
//         j         trace number (1-based index of the geometry arrays).
//         v         trial velocity, m/s (> 0).
//         geometry  depth, cosine and angle arrays, indexed by trace number.
//         dt        sample interval in seconds.
//         window    itr1, itr2: the two end receivers of the window.
// Output: y = x delayed by tref - time(j), where time(k) = depth[k] / v /
//         cosine[k] and tref is time(itr2) when it is later than time(itr1),
//         else time(itr1). A trace with an angle of 88 degrees or more, or an
//         angle that is not a number, is all zeros (it still counts as a
//         window member for the callers).
// Notes:  x is unchanged; x and y must not overlap. j, itr1 and itr2 must lie
//         within the geometry arrays.
void aplyv(int n, std::span<const float> x, std::span<float> y, int j, float v, const Geometry& geometry,
           float dt, const Window& window);

// aplyv_stack: aplyv, and the aligned trace added into the window's running
// stack and energy.
//
// Input:  as aplyv; stk (and eng, or null) with at least n entries.
// Output: y as aplyv; stk[i] = stk[i] + y[i] and, with eng,
//         eng[i] = eng[i] + y[i] * y[i] for the n samples aplyv fills (a
//         zeroed trace adds its zeros).
// Notes:  One sweep over the samples where the kernels allow. stk and eng
//         must not overlap x or y.
void aplyv_stack(int n, std::span<const float> x, std::span<float> y, int j, float v,
                 const Geometry& geometry, float dt, const Window& window, float* stk, float* eng);

}  // namespace dvel

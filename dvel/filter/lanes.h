// A batch of traces run through the same filter section together, one trace
// per vector lane.
//
// At one centre frequency every trace of the gather is filtered with the same
// section, so the recursion of many traces can run side by side: sample j of
// every trace of the batch is updated by one vector operation. Each lane then
// performs the single-precision operations of the one-trace recursion of
// sections.cpp, in the same order (every term divided by a0 on its own by a
// true division, the five terms summed left to right, no fused
// multiply-add), so every lane's result is identical to the bit to filtering
// that trace alone. The band-pass section has two terms that equal other
// terms exactly (a zero coefficient, and b2 = -b0): those are taken from the
// equal values instead of divided again (lanes.cpp says why that is exact).
// Several vectors of lanes are kept in flight to hide the latency of the
// divisions, which otherwise sets the pace of the recursion.
#pragma once

#include "dvel/filter/sections.h"

namespace dvel::lanes {

// Traces in one batch. The batch holds sample j of lane l at
// buf[j * kTraces + l]: interleaved, so that one sample of all traces is
// contiguous.
constexpr int kTraces = 32;

// cascade: npass forward passes of section s over every lane of the batch,
// then, unless mode is Phase::minimum, npass backward passes.
// Input:  s section; npass >= 1; n >= 2 samples per lane; buf with
//         n * kTraces interleaved samples.
// Output: buf holds every lane's filtered trace, as arma leaves it in x and y.
//         used: the lanes that hold traces, 1..kTraces (the first `used`).
// Notes:  In place: each pass keeps its two previous inputs in registers, so
//         it needs no second array. Lanes from `used` on may hold anything:
//         the vectors that hold no used lane are skipped, the rest of the
//         vectors that do are filtered and ignored. So a batch that is not
//         full (the gather's last) costs only the vectors it occupies.
void cascade(const Section& s, int npass, Phase mode, int n, float* buf, int used = kTraces);

// gate_rms: the normalisation divisor of every lane.
// Input:  buf with at least i2 * kTraces interleaved samples; gate i1..i2,
//         sample numbers from 1 with 1 <= i1 < i2.
// Output: scale[l] = float(sqrt(sum_k double(x)^2 / (i2 - i1 + 1))), or 1 when
//         that root is exactly 0; the sum runs over k = i1..i2 in increasing
//         k, in double, for each lane on its own (as l2norm sums one trace).
void gate_rms(const float* buf, int i1, int i2, float* scale);

// pack: `count` traces, one after the other, into the first lanes.
// Input:  in[l * n + j] for l < count, j < n; 1 <= count <= kTraces; n >= 1.
// Output: buf[j * kTraces + l] = in[l * n + j]; the other lanes untouched.
// Notes:  Transposed in square blocks of one vector's width (interleave.cpp).
void pack(const float* in, int n, int count, float* buf);

// unpack_normalised: the first `count` lanes back into one trace after the
// other, each divided by its lane's divisor on the way.
// Input:  buf with n * kTraces interleaved samples; 1 <= count <= kTraces;
//         scale with kTraces divisors (gate_rms).
// Output: out[l * n + j] = buf[j * kTraces + l] / scale[l], a
//         single-precision division (as l2norm's), for l < count, j < n;
//         buf unchanged.
void unpack_normalised(const float* buf, int n, int count, const float* scale, float* out);

}  // namespace dvel::lanes

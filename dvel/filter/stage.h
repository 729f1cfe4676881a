// The filter stage: one band-passed, RMS-normalised copy of the whole gather
// per centre frequency, written record by record.
#pragma once

#include <span>
#include <string_view>

#include "dvel/filter/sections.h"
#include "seg/seg.h"

namespace dvel {

// The filter applied by the stage (kind, bandwidth, order, centre
// frequency, normalisation gate t1..t2 in seconds, direction). npoles
// receives the even order actually used.
struct FilterSettings {
    FilterType type = FilterType::band_pass;
    float bw = 0.0f;
    int npoles = 14;
    float fc = 0.0f;
    float t1 = 0.0f;
    float t2 = 0.0f;
    Phase phase = Phase::zero;
};

// l2norm: scale a trace to unit RMS amplitude over a time gate.
// Input:  n >= 2 samples x[0..n-1] (sample k from 1 is x[k-1], at time
//         (k - 1) dt); dt (s); gate times t1, t2 (s).
// Output: y[0..n-1] = x / rms, every sample scaled, gate or not.
// Notes:  Gate samples i1 = trunc(t1/dt + 0.5), i2 = trunc(t2/dt + 0.5) in
//         single precision (times beyond the int range saturate, NaN gives
//         0), then limited in this order: i1 <= 0 -> 1; i2 > n -> n;
//         i1 >= n -> n - 1; i2 <= i1 -> i1 + 1. So the gate (0, (n-1) dt)
//         covers samples 1..n-1. rms = sqrt(sum of x[k]^2 / (i2 - i1 + 1))
//         in double, each sample widened before squaring; an rms of exactly 0
//         is taken as 1; the division is by rms rounded to float. x and y may
//         be the same array. n < 2, or x or y shorter than n, throws
//         std::invalid_argument.
void l2norm(int n, std::span<const float> x, std::span<float> y, float dt, float t1, float t2);

// filter: write the band-passed, normalised copy of a gather.
// Input:  ntr records 1..ntr of `input` (opened by name through segin when
//         its channel is not open, which sets input.ns and input.dt); settings:
//         type, bw, npoles, fc, phase for arma, gate t1, t2 for l2norm.
// Output: record i of `output` (opened as `outname` through segout when not
//         open) holds input record i's header, with the sample count and
//         interval rewritten by segout, followed by its filtered samples
//         divided by their RMS over the gate. settings.npoles receives the even
//         order used. On return `trace` holds the last trace as written and
//         `work` the same trace before normalisation.
// Notes:  The reader's end flag is not examined: an unreadable record is
//         filtered from whatever the buffer holds. Both channels are left
//         open. A trace arma rejects (a type outside the three kinds, or fewer than 2
//         samples, or a buffer shorter than input.ns) throws
//         std::invalid_argument. trace needs input.maxns entries.
//         With the fast kernels (dvel/simd) up to 32 traces are read, then
//         filtered together one per vector lane and written in order, each
//         under its own header; the files, buffers and input.header end as
//         with the reference kernels, which filter one trace at a time. The
//         batch is held in fast.batch and fast.lanes, 2 * 32 * input.ns
//         samples (1 MiB for 4000 samples), grown on first use and kept
//         from call to call by the caller; each batch goes out in one write.
//         The reference kernels leave `fast` alone.
void filter(int ntr, seg::Reader& input, seg::Channel& output, std::string_view outname,
            FilterSettings& settings, std::span<float> trace, std::span<float> work, seg::FastRoom& fast);

}  // namespace dvel

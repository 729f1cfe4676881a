// Signal gate and time-shift spread of the window traces at the refined
// velocity.
#pragma once

#include <span>
#include <string>

#include "dvel/geometry/geometry.h"
#include "seg/seg.h"

namespace dvel {

// boxit: running-sum smoother.
//
// Input:  n      samples (x, y and w hold at least n); n <= 0 does nothing.
//         x      input array.
//         L      window length in samples; made odd (2 * trunc(L / 2) + 1,
//                so 2 -> 3, 0 -> 1) and written back.
//         itype  < 0: running mean; > 0: in every pass L * w - window sum;
//                0: input minus its running mean.
//         npass  number of passes.
// Output: y: for itype < 0 and one pass, the mean of the L samples centred on
//         each sample; the first and last (L - 1) / 2 samples repeat the
//         nearest full-window value, and when n <= L every sample is the sum
//         of all n samples divided by L. w is overwritten (work array).
// Notes:  Each pass costs two additions per sample whatever L. The scale
//         (1 / L)^npass is formed by npass multiplications of 1.0. x, y and w
//         must be distinct arrays.
void boxit(int n, std::span<const float> x, std::span<float> y, std::span<float> w, int& L, int itype,
           int npass);

// Envelope maximum and the gate around it; sample numbers from 1.
struct SignalGate {
    float maxsig;
    int imax;
    int ig1;
    int ig2;
};

// fsignal: signal gate of the aligned window.
//
// Input:  v, input, geometry, window  as for velscn; fc: centre frequency, Hz.
// Output: maxsig: the largest smoothed stack power env[i] (the running mean of
//         the squared stack over L = trunc((1 / fc) / dt + 0.5) samples, L made
//         odd), imax its first sample (1 when no sample exceeds -999999);
//         ig1: the first sample in 1..imax with env > maxsig / 2 (1 if none);
//         ig2: the first sample in imax..n with env < maxsig / 2 (n if none).
//         work.s4 receives the stack power, work.s2 env, work.s1 is the
//         smoother's work array.
// Notes:  Reads records itr1..itr2 once each, in order.
SignalGate fsignal(float v, seg::Reader& input, const Geometry& geometry, const Window& window,
                   seg::WorkArrays& work, float fc);

struct ShiftSpread {
    float tbar;       // mean shift, seconds
    float svar;       // root-mean-square deviation of the shifts, seconds
    SignalGate gate;  // the gate the shifts were measured in
};

// signal_gate_lines: the two listing lines of a signal gate, with its sample
// numbers as times (k - 1) * dt:
//   " Maximum Signal=" sci(14,7) " at " fix_fit(8,4) "sec"
//   " Innerproduct Gate: " fix_fit(8,4) " to " fix_fit(8,4) " sec."
std::string signal_gate_lines(const SignalGate& gate, float dt);

// measure_shifts: time shifts of the aligned window traces against its first
// trace.
//
// Input:  v         the refined velocity, m/s.
//         input, geometry, window  as for velscn.
//         shifts    room for nwin values (std::length_error otherwise).
//         fc        centre frequency, Hz (> 0).
// Output: shifts[m-1] for trace itr1 + m - 1: acos(rho) / (2 pi fc), rho the
//         normalised inner product of the aligned trace with the aligned first
//         trace over the gate of fsignal, limited to [-1, 1]; a trace or
//         reference that is zero over the gate has norm 1 (shift 1/(4 fc)).
//         Returns tbar, the mean shift, and svar, the root-mean-square
//         deviation from it (divisor nwin), and the gate (its listing lines
//         are signal_gate_lines).
//         On return work.s4 holds the aligned first trace, work.s2 the
//         aligned last trace, work.s1 the last trace read.
// Notes:  Reads records itr1..itr2 (fsignal), then itr1, then itr1..itr2.
ShiftSpread measure_shifts(float v, seg::Reader& input, const Geometry& geometry, const Window& window,
                           seg::WorkArrays& work, std::span<float> shifts, float fc);

}  // namespace dvel

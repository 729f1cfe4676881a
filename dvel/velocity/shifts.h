// Signal gate and time-shift spread of the window traces at the refined
// velocity.
#pragma once

#include <iosfwd>
#include <span>

#include "dvel/geometry/geometry.h"
#include "seg/seg.h"

namespace dvel {

// boxit: running-sum smoother of x[0..n-1] into y, with work array w; L is
// made odd and written back.
void boxit(int n, std::span<const float> x, std::span<float> y, std::span<float> w, int& L,
           int itype, int npass);

// Envelope maximum and the gate around it; sample numbers from 1.
struct SignalGate {
    float maxsig;
    int imax;
    int ig1;
    int ig2;
};

// fsignal: stack power of the aligned window, smoothed over one period of fc
// (work.s4 receives the stack power, work.s2 the smoothed power, work.s1 is
// the smoother's work array), its maximum and half-maximum gate.
SignalGate fsignal(float v, seg::Reader& input, const Geometry& geometry, const Window& window,
                   seg::WorkArrays& work, float fc);

struct ShiftSpread {
    float tbar;  // mean shift, seconds
    float svar;  // root-mean-square deviation of the shifts, seconds
};

// tvar: shifts[m-1] of window trace itr1 + m - 1 against the first window
// trace inside the gate; writes the two gate lines to `listing`.
ShiftSpread tvar(float v, seg::Reader& input, const Geometry& geometry, const Window& window,
                 seg::WorkArrays& work, std::ostream& listing, std::span<float> shifts, float fc);

}  // namespace dvel

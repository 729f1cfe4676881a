// Golden-section refinement of the best trial velocity of the scan.
#pragma once

#include "dvel/geometry/geometry.h"
#include "seg/seg.h"

namespace dvel {

// The sub-interval of the bracket (low, middle, high) a trial point lies in.
enum class Side { lower, upper };  // (low, middle) or (middle, high)

// Next trial point in the larger sub-interval of (low, middle, high): its
// position x, the width d of that sub-interval and its side.
struct TrialPoint {
    float x;
    float d;
    Side side;
};

// fnewx: next golden-section trial point.
//
// Input:  low, middle, high  the bracket (low < middle < high).
// Output: with dr = |high - middle| and dl = |middle - low|: when dr > dl,
//         x = middle + 0.3819661 * dr, d = dr, upper side; otherwise (dr = dl
//         included) x = middle - 0.3819661 * dl, d = dl, lower side.
// Notes:  Single precision; 1000, 1500, 3000 gives 2072.9492 on the upper side.
TrialPoint fnewx(float low, float middle, float high);

// f: sample-averaged semblance of the window traces aligned for v.
//
// Input:  v         velocity, m/s (> 0).
//         input     the filtered trace file (normally left open by the scan;
//                   opened by name when not). n = input.ns, dt = input.dt.
//         geometry, window  as for velscn (itr1 <= itr2).
// Output: returns (sum over samples with E[i] > 0 of S[i]^2 / E[i]) /
//         (nwin * n), between 0 and 1; S and E are the stack and energy of
//         the aligned traces (work.s4, s5). A window with no energy gives 0.
//         work.s1 and s2 hold the last trace read and its aligned version.
// Notes:  Reads records itr1..itr2 once each, in order; read failures are not
//         examined.
float f(float v, seg::Reader& input, const Geometry& geometry, const Window& window, seg::WorkArrays& work);

struct GoldenResult {
    float vbest;      // refined velocity
    float semblance;  // objective at vbest
    int ngs;          // number of bracket updates
};

// gs: golden-section search for the maximum of f from a scan bracket.
//
// Input:  low, middle, high  the best trial velocity of the scan and its two
//                            neighbours (low < middle < high).
//         input, geometry, window  as for f.
// Output: vbest: the last trial point, or the middle point when its objective
//         is strictly greater; semblance: the objective there; ngs: the number
//         of bracket updates (f is evaluated ngs + 2 times).
// Notes:  The search stops once the sub-interval of the last trial point is no
//         wider than 1.0e-4 of the middle velocity (a comparison with NaN, or
//         a sub-interval width that is not finite, also stops it). A trial
//         point no better than the middle one (equality and NaN included)
//         shrinks the bracket towards the middle.
GoldenResult gs(float low, float middle, float high, seg::Reader& input, const Geometry& geometry,
                const Window& window, seg::WorkArrays& work);

}  // namespace dvel

// Golden-section refinement of the best trial velocity of the scan.
#pragma once

#include "dvel/geometry/geometry.h"
#include "seg/seg.h"

namespace dvel {

// Next trial point in the larger sub-interval of (low, middle, high): its
// position x, the width d of that sub-interval and the side (1 = between
// middle and high, 0 = between low and middle).
struct TrialPoint {
    float x;
    float d;
    int side;
};
TrialPoint fnewx(float low, float middle, float high);

// f: sample-averaged semblance of the window traces aligned for v
// (uses work.s1, s2, s4, s5).
float f(float v, seg::Reader& input, const Geometry& geometry, const Window& window,
        seg::WorkArrays& work);

struct GoldenResult {
    float vbest;      // refined velocity
    float semblance;  // objective at vbest
    int ngs;          // number of bracket updates
};

// gs: golden-section search from the bracket low < middle < high.
GoldenResult gs(float low, float middle, float high, seg::Reader& input, const Geometry& geometry,
                const Window& window, seg::WorkArrays& work);

}  // namespace dvel

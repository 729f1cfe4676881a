/*
 * Refines a velocity bracket by golden-section search on a semblance objective. gs takes a trial
 * point from fnewx in the wider part of the bracket, scores it with f, narrows the bracket and
 * repeats. Each call of f sweeps the window traces again and overwrites the stack and energy in
 * the shared work arrays, so only the returned score outlives the next call.
 */
#include "dvel/velocity/golden.h"

#include <cmath>

#include "dvel/velocity/kernels.h"
#include "dvel/velocity/moveout.h"

namespace dvel {

TrialPoint fnewx(float low, float middle, float high) {
    const float dr = std::fabs(high - middle);
    const float dl = std::fabs(middle - low);
    if (dr > dl) return {middle + 0.3819661f * dr, dr, Side::upper};
    return {middle - 0.3819661f * dl, dl, Side::lower};
}

float f(float v, seg::Reader& input, const Geometry& geometry, const Window& window, seg::WorkArrays& work) {
    const int n = kernels::stack_window(v, input, geometry, window, work, true);
    const float* stk = work.s4.data();
    const float* eng = work.s5.data();

    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        if (eng[i] > 0.0f) sum = sum + stk[i] * stk[i] / eng[i];
    // S^2 is at most nwin * E at each sample, so dividing by nwin * n keeps the result within 0 to
    // 1, apart from rounding.
    return sum / (static_cast<float>(window.nwin()) * static_cast<float>(n));
}

GoldenResult gs(float low, float middle, float high, seg::Reader& input, const Geometry& geometry,
                const Window& window, seg::WorkArrays& work) {
    int ngs = 0;
    TrialPoint p = fnewx(low, middle, high);
    float fm = f(middle, input, geometry, window, work);
    float fx = f(p.x, input, geometry, window, work);
    // The width must be finite as well: an infinite bracket never narrows.
    while (std::fabs(p.d) > 1.0e-4f * std::fabs(middle) && std::isfinite(p.d)) {
        ngs += 1;
        if (p.side == Side::upper) {
            if (fx > fm) {
                // The better trial point becomes the middle and keeps its score, so each pass
                // needs one new evaluation. From 1000, 1500, 3000 a better trial at 2072.95 gives
                // the bracket 1500, 2072.95, 3000.
                low = middle;
                middle = p.x;
                fm = fx;
            } else {
                high = p.x;
            }
        } else {
            if (fx > fm) {
                high = middle;
                middle = p.x;
                fm = fx;
            } else {
                low = p.x;
            }
        }
        p = fnewx(low, middle, high);
        fx = f(p.x, input, geometry, window, work);
    }
    if (fm > fx) return {middle, fm, ngs};
    return {p.x, fx, ngs};
}

}  // namespace dvel

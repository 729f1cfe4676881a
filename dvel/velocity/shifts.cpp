#include "dvel/velocity/shifts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "dvel/constants.h"
#include "dvel/velocity/kernels.h"
#include "dvel/velocity/moveout.h"
#include "fields/fields.h"

namespace dvel {
namespace {

std::span<float> first_n(float* p, int n) { return {p, static_cast<std::size_t>(n)}; }

}  // namespace

void boxit(int n, std::span<const float> x, std::span<float> y, std::span<float> w, int& L, int itype,
           int npass) {
    if (n <= 0) return;
    n = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(n), std::min({x.size(), y.size(), w.size()})));
    const float* xp = x.data();
    float* yp = y.data();
    float* wp = w.data();

    L = 2 * (L / 2) + 1;
    // Half-width including the centre sample, (L + 1) / 2 for the odd L, but
    // written so that it cannot overflow for the largest L.
    const int h = L / 2 + 1;
    const float rl = 1.0f / static_cast<float>(L);
    float scale = 1.0f;
    for (int p = 0; p < npass; ++p) scale = scale * rl;
    const float fl = static_cast<float>(L);

    for (int i = 0; i < n; ++i) wp[i] = xp[i];
    for (int p = 0; p < npass; ++p) {
        if (L <= 1) {
            for (int i = 0; i < n; ++i) yp[i] = wp[i];
        } else if (n <= L) {
            float total = 0.0f;
            for (int i = 0; i < n; ++i) total = total + wp[i];
            for (int i = 0; i < n; ++i) yp[i] = total;
        } else {
            // Running sum of the L samples centred on sample i (1-based i =
            // h .. n - h + 1); the ends repeat the nearest full-window sum.
            float s = 0.0f;
            for (int i = 0; i < L; ++i) s = s + wp[i];
            for (int i = 0; i < h; ++i) yp[i] = s;
            const float* leaving = wp;       // w[i - h], 1-based, from i = h + 1
            const float* entering = wp + L;  // w[i + h - 1]
            const int moves = n - L;         // i = h + 1 .. n - h + 1
            for (int m = 0; m < moves; ++m) {
                s = s - leaving[m];
                s = s + entering[m];
                yp[h + m] = s;
            }
            for (int i = n - h + 1; i < n; ++i) yp[i] = s;
        }
        if (itype > 0)
            for (int i = 0; i < n; ++i) yp[i] = fl * wp[i] - yp[i];
        for (int i = 0; i < n; ++i) wp[i] = yp[i];
    }
    for (int i = 0; i < n; ++i) yp[i] = yp[i] * scale;
    if (itype == 0)
        for (int i = 0; i < n; ++i) yp[i] = xp[i] - yp[i];
}

SignalGate fsignal(float v, seg::Reader& input, const Geometry& geometry, const Window& window,
                   seg::WorkArrays& work, float fc) {
    float* s1 = work.s1.data();
    float* s2 = work.s2.data();
    float* stk = work.s4.data();
    const int n = kernels::stack_window(v, input, geometry, window, work, false);
    for (int i = 0; i < n; ++i) stk[i] = stk[i] * stk[i];

    // One period of the centre frequency, in whole samples.
    int L = fields::trunc_to_int((1.0f / fc) / input.dt + 0.5f);
    boxit(n, first_n(stk, n), first_n(s2, n), first_n(s1, n), L, -1, 1);
    const float* env = s2;

    SignalGate g{-999999.0f, 1, 1, n};
    for (int i = 0; i < n; ++i) {
        if (env[i] > g.maxsig) {
            g.maxsig = env[i];
            g.imax = i + 1;
        }
    }
    const float half = 0.5f * g.maxsig;
    // Searched from the start of the trace: an earlier lobe above half the
    // maximum widens the gate backwards.
    for (int i = 1; i <= g.imax && i <= n; ++i) {
        if (env[i - 1] > half) {
            g.ig1 = i;
            break;
        }
    }
    for (int i = g.imax; i <= n; ++i) {
        if (env[i - 1] < half) {
            g.ig2 = i;
            break;
        }
    }
    return g;
}

std::string signal_gate_lines(const SignalGate& g, float dt) {
    const float tmax = static_cast<float>(g.imax - 1) * dt;
    const float t1 = static_cast<float>(g.ig1 - 1) * dt;
    const float t2 = static_cast<float>(g.ig2 - 1) * dt;
    return fields::fixed_line(" Maximum Signal=" + fields::sci(g.maxsig, 14, 7) + " at " +
                              fields::fix_fit(tmax, 8, 4) + "sec") +
           fields::fixed_line(" Innerproduct Gate: " + fields::fix_fit(t1, 8, 4) + " to " +
                              fields::fix_fit(t2, 8, 4) + " sec.");
}

ShiftSpread measure_shifts(float v, seg::Reader& input, const Geometry& geometry, const Window& window,
                           seg::WorkArrays& work, std::span<float> shifts, float fc) {
    const int nwin = window.nwin();
    if (nwin > 0 && shifts.size() < static_cast<std::size_t>(nwin))
        throw std::length_error("measure_shifts: shift array shorter than the window");

    const SignalGate g = fsignal(v, input, geometry, window, work, fc);

    float* s1 = work.s1.data();
    float* s2 = work.s2.data();
    float* ref = work.s4.data();  // the stack is no longer needed

    input.read(window.itr1, work.s1);
    const int n = kernels::usable_samples(input.ns, work);
    // The gate as 0-based [k1, k2), held to the samples in hand.
    const int k1 = std::max(g.ig1, 1) - 1;
    const int k2 = std::min(g.ig2, n);
    aplyv(n, first_n(s1, n), first_n(ref, n), window.itr1, v, geometry, input.dt, window);
    float eref = 0.0f;
    for (int k = k1; k < k2; ++k) eref = eref + ref[k] * ref[k];
    const float nref = eref == 0.0f ? 1.0f : sqrtf(eref);

    const float omega = kTwoPi * fc;
    float* sh = shifts.data();
    int m = 0;
    for (int j = window.itr1; j <= window.itr2; ++j, ++m) {
        input.read(j, work.s1);
        aplyv(n, first_n(s1, n), first_n(s2, n), j, v, geometry, input.dt, window);
        float e = 0.0f;
        float c = 0.0f;
        for (int k = k1; k < k2; ++k) {
            const float yk = s2[k];
            e = e + yk * yk;
            c = c + yk * ref[k];
        }
        const float nj = e == 0.0f ? 1.0f : sqrtf(e);
        float rho = c / (nref * nj);
        // Rounding can carry the inner product just past +-1, where the arc
        // cosine is undefined.
        if (rho > 1.0f) rho = 1.0f;
        if (rho < -1.0f) rho = -1.0f;
        sh[m] = acosf(rho) / omega;
    }

    float sum = 0.0f;
    for (int i = 0; i < nwin; ++i) sum = sum + sh[i];
    const float tbar = sum / static_cast<float>(nwin);
    float dev = 0.0f;
    for (int i = 0; i < nwin; ++i) {
        const float d = sh[i] - tbar;
        dev = dev + d * d;
    }
    const float svar = sqrtf(dev / static_cast<float>(nwin));
    return {tbar, svar, g};
}

}  // namespace dvel

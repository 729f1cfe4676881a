// Small helpers shared by the velocity routines. (The alignment, stack and
// energy kernels are in align.h, reached through aplyv_stack.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "dvel/geometry/geometry.h"
#include "dvel/simd/dispatch.h"
#include "dvel/velocity/moveout.h"
#include "dvel/velocity/trace_run.h"
#include "seg/seg.h"

namespace dvel::kernels {

// Samples a routine may process: the reader's sample count, held to what
// every work array can take (0 when the count is not positive).
inline int usable_samples(int ns, const seg::WorkArrays& work) {
    const std::size_t cap = std::min({work.s1.size(), work.s2.size(), work.s4.size(), work.s5.size()});
    if (ns <= 0) return 0;
    return static_cast<std::size_t>(ns) < cap ? ns : static_cast<int>(cap);
}

inline void zero(float* a, int n) {
    for (int i = 0; i < n; ++i) a[i] = 0.0f;
}

// stack_window: the sweep the scan, the search objective and the signal gate
// share. Reads window traces itr1..itr2 in order into s1, aligns each for v
// into s2 and adds it into the stack s4 (and the energy s5 when with_energy).
// The sums are cleared once the first read has (re)set the sample count, so
// an unopened reader works; with an empty window they are cleared all the
// same. before_read() runs before each read, after_align(n) after each
// trace has been aligned and added. Returns the sample count n.
//
// With the fast kernels the records come through a read-ahead (trace_run.h)
// over work.fast where it can take them, and are aligned from there; s1 and
// input.header then hold, whenever a record is read by segin and when the sweep
// ends, what the one-record reads would have left in them.
template <class BeforeRead, class AfterAlign>
int stack_window(float v, seg::Reader& input, const Geometry& geometry, const Window& window,
                 seg::WorkArrays& work, bool with_energy, BeforeRead before_read, AfterAlign after_align) {
    float* const s1 = work.s1.data();
    float* const s2 = work.s2.data();
    float* const stk = work.s4.data();
    float* const eng = with_energy ? work.s5.data() : nullptr;
    const bool read_ahead = simd::kernels() == simd::Kernels::fast;
    TraceRun run(work.fast);
    auto to_s1 = [&](std::span<const float> trace) { std::copy(trace.begin(), trace.end(), s1); };
    int n = usable_samples(input.ns, work);
    bool first = true;
    for (int j = window.itr1; j <= window.itr2; ++j) {
        before_read();
        const float* x = s1;
        std::span<const float> held;
        if (read_ahead) held = run.next(input, j, window.itr2, work.s1.size(), to_s1);
        if (held.empty())
            input.read(j, work.s1);
        else
            x = held.data();
        if (first) {
            n = usable_samples(input.ns, work);
            zero(stk, n);
            if (eng) zero(eng, n);
            first = false;
        }
        const auto count = static_cast<std::size_t>(n);
        aplyv_stack(n, {x, count}, {s2, count}, j, v, geometry, input.dt, window, stk, eng);
        after_align(n);
    }
    if (!run.pending().empty()) to_s1(run.pending());
    if (first) {
        zero(stk, n);
        if (eng) zero(eng, n);
    }
    return n;
}

inline int stack_window(float v, seg::Reader& input, const Geometry& geometry, const Window& window,
                        seg::WorkArrays& work, bool with_energy) {
    return stack_window(
        v, input, geometry, window, work, with_energy, [] {}, [](int) {});
}

}  // namespace dvel::kernels

// Velocity estimation kernels on a window of 150 traces of 4000 samples:
// one scan semblance (velscn) and one golden-section search (gs), each
// reading its traces from the trace file as the frequency loop does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/kernel_choice.h"
#include "dvel/velocity/golden.h"
#include "dvel/velocity/moveout.h"
#include "dvel/velocity/scan.h"
#include "seg/seg.h"
#include "seg/testing/gather.h"

namespace {

constexpr int kTraces = 150;
constexpr int kSamples = 4000;
constexpr float kDt = 0.001f;
// The velocity the gather is built with. The golden-section bracket below (1800 to 2150) contains
// it, and the scan is given 1900.
constexpr float kVelocity = 2000.0f;

// A plane-wave gather on disk, its geometry and an open reader.
struct WindowSetup {
    // Declared first, so it is set up before the other members and destroyed after the reader and
    // channel; the file names below are relative to it.
    seg::testing::ScratchDir dir;
    dvel::Geometry geometry{kTraces};
    dvel::Window window;
    seg::Channel channel{1};
    // The name is padded with blanks to 40 characters (9 + 31). This member is built before the
    // constructor body writes the file, so traces can be read only once the constructor has
    // finished.
    seg::Reader reader{channel, "bench.seg" + std::string(31, ' ')};
    seg::WorkArrays work;

    WindowSetup() {
        seg::testing::write_gather("bench.seg", seg::testing::plane_wave_gather(
                                                    kTraces, kSamples, kDt, 100.0f, 10.0f, kVelocity, 30.0f));
        for (int i = 1; i <= kTraces; ++i) {
            // Must repeat the 100 and 10 passed to plane_wave_gather, or the geometry would not
            // match the traces on disk. Indices start at 1: depth[1] is 100 and depth[150] is
            // 1590.
            geometry.depth[i] = 100.0f + 10.0f * static_cast<float>(i - 1);
            geometry.cosine[i] = 1.0f;
            geometry.angle[i] = 0.0f;
        }
        window.itr1 = 1;
        window.itr2 = kTraces;
        window.zmin = geometry.depth[1];
        window.zmax = geometry.depth[kTraces];
    }
};

void set_counters(benchmark::State& state, double traces) {
    // The rate is multiplied by the iterations and then inverted, which gives time per trace: 300
    // ms for an iteration over 150 traces shows as 2 ms.
    state.counters["per_trace"] = benchmark::Counter(
        traces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_sample"] = benchmark::Counter(
        traces * kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_velscn(benchmark::State& state) {
    bench::KernelChoice choice(state);
    if (!choice.ok()) return;
    // Built after the check, so a skipped level writes no gather, and before the loop, so writing
    // it is not timed.
    WindowSetup w;
    dvel::ScanFile scan;
    for (auto _ : state) {
        float semb = dvel::velscn(w.reader, 20.0f, dvel::ScanFiles::skip, 1900.0f, w.geometry, w.window,
                                  w.work, scan, 10.0f);
        benchmark::DoNotOptimize(semb);
    }
    set_counters(state, kTraces);
}
BENCHMARK(BM_velscn)->Apply(bench::kernel_args)->Unit(benchmark::kMillisecond);

void BM_gs(benchmark::State& state) {
    bench::KernelChoice choice(state);
    if (!choice.ok()) return;
    WindowSetup w;
    int evaluations = 0;
    for (auto _ : state) {
        const dvel::GoldenResult r =
            dvel::gs(1800.0f, 1950.0f, 2150.0f, w.reader, w.geometry, w.window, w.work);
        benchmark::DoNotOptimize(r);
        // Each evaluation is counted as one pass over all the traces: with ngs = 10 the counters
        // divide by 12 * 150 = 1800 traces. The last iteration's value stands for all of them, as
        // each has the same input.
        evaluations = r.ngs + 2;
    }
    state.counters["evaluations"] = evaluations;
    set_counters(state, static_cast<double>(kTraces) * evaluations);
}
BENCHMARK(BM_gs)->Apply(bench::kernel_args)->Unit(benchmark::kMillisecond);

// The alignment kernel alone, in memory: one trace aligned and added into the
// stack and energy (aplyv_stack), per sample.
void BM_AlignStack(benchmark::State& state) {
    bench::KernelChoice choice(state);
    if (!choice.ok()) return;
    dvel::Geometry geometry{3};
    geometry.depth[1] = 100.0f;
    // The depth of trace 150 in the gather above, so the two entries span the same 1490 as the
    // full window.
    geometry.depth[2] = 1590.0f;
    geometry.cosine[1] = geometry.cosine[2] = 1.0f;
    dvel::Window window;
    window.itr1 = 1;
    window.itr2 = 2;
    const std::vector<seg::testing::TraceSpec> g =
        seg::testing::plane_wave_gather(1, kSamples, kDt, 100.0f, 10.0f, kVelocity, 30.0f);
    const std::vector<float>& x = g.front().samples;
    // The sums are not cleared between iterations, which keeps the clearing out of the timing;
    // their values depend on the iteration count.
    std::vector<float> y(kSamples), stk(kSamples, 0.0f), eng(kSamples, 0.0f);
    for (auto _ : state) {
        dvel::aplyv_stack(kSamples, x, y, 1, 1913.7f, geometry, kDt, window, stk.data(), eng.data());
        benchmark::DoNotOptimize(stk.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] = benchmark::Counter(
        kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AlignStack)->Apply(bench::kernel_args);

}  // namespace

// Narrow-band filtering: arma on one trace, and the filter stage on a gather.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/kernel_choice.h"
#include "dvel/filter/lanes.h"
#include "dvel/filter/sections.h"
#include "dvel/filter/stage.h"
#include "seg/seg.h"
#include "seg/testing/gather.h"

namespace {

constexpr int kNs = 4000;
constexpr float kDt = 0.00025f;
constexpr float kFc = 50.0f;
constexpr float kBw = 10.0f;

// The band-pass the frequency loop runs: 14 poles, zero phase, one trace
// through the reference arma. Items are samples.
void BM_ArmaBandPass14(benchmark::State& state) {
    const std::vector<seg::testing::TraceSpec> g =
        seg::testing::plane_wave_gather(1, kNs, kDt, 100.0f, 10.0f, 2000.0f, 60.0f);
    const std::vector<float>& input = g.front().samples;
    std::vector<float> x(kNs), y(kNs);
    for (auto _ : state) {
        // Restoring the input (one 16 kB copy) is timed too: pausing the timer
        // would cost more than the copy itself.
        x = input;
        int npoles = 14;
        dvel::arma(kNs, x, y, dvel::FilterType::band_pass, kFc, kBw, npoles, kDt, dvel::Phase::zero);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNs);
    state.counters["per_sample"] =
        benchmark::Counter(kNs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ArmaBandPass14)->Unit(benchmark::kMicrosecond);

// A 200-trace gather of 4000 samples, written once in a scratch directory
// that stays the current directory while the benchmarks run.
struct Gather {
    static constexpr int kTraces = 200;
    seg::testing::ScratchDir dir;
    Gather() {
        seg::testing::write_gather(
            "gather.seg", seg::testing::plane_wave_gather(kTraces, kNs, kDt, 100.0f, 10.0f, 2000.0f, 60.0f));
    }
};

Gather& gather() {
    static Gather g;
    return g;
}

// One whole filter stage call per iteration: read, filter, normalise and
// write every trace, as the frequency loop does for one frequency; with the
// reference kernels (one trace at a time) and the lane kernels at each level.
// per_sample is the time per trace sample, reading and writing included.
void BM_FilterStage(benchmark::State& state) {
    gather();
    bench::KernelChoice choice(state);
    if (!choice.ok()) return;
    seg::WorkArrays w;
    for (auto _ : state) {
        seg::Channel in(1), out(2);
        seg::Reader reader{in, "gather.seg"};
        dvel::FilterSettings settings;
        settings.type = dvel::FilterType::band_pass;
        settings.bw = kBw;
        settings.npoles = 14;
        settings.fc = kFc;
        settings.t1 = 0.0f;
        settings.t2 = (kNs - 1) * kDt;
        settings.phase = dvel::Phase::zero;
        dvel::filter(Gather::kTraces, reader, out, "d00500.seg", settings, w.s1, w.s2, w.fast);
        benchmark::DoNotOptimize(w.s1.data());
    }
    state.SetItemsProcessed(state.iterations() * Gather::kTraces * kNs);
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(Gather::kTraces) * kNs,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FilterStage)->Apply(bench::kernel_args)->Unit(benchmark::kMillisecond);

// The lane kernel alone: 14 passes of the stage's section over a batch of 32
// traces, per trace sample. Compare with the division bound below.
void BM_LaneCascade(benchmark::State& state) {
    bench::KernelChoice choice(state);
    if (!choice.ok() || state.range(0) == 0) {
        if (choice.ok()) state.SkipWithError("the lane kernel has no reference variant");
        return;
    }
    const int npass = 7;
    const dvel::Section s = dvel::bpass(kFc, kBw, npass, kDt);
    const std::vector<seg::testing::TraceSpec> g =
        seg::testing::plane_wave_gather(dvel::lanes::kTraces, kNs, kDt, 100.0f, 10.0f, 2000.0f, 60.0f);
    std::vector<float> input(static_cast<std::size_t>(kNs) * dvel::lanes::kTraces);
    for (int l = 0; l < dvel::lanes::kTraces; ++l)
        for (int j = 0; j < kNs; ++j)
            input[static_cast<std::size_t>(j * dvel::lanes::kTraces + l)] =
                g[static_cast<std::size_t>(l)].samples[static_cast<std::size_t>(j)];
    std::vector<float> buf;
    for (auto _ : state) {
        buf = input;
        dvel::lanes::cascade(s, npass, dvel::Phase::zero, kNs, buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(dvel::lanes::kTraces) * kNs,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LaneCascade)->Apply(bench::kernel_args)->Unit(benchmark::kMicrosecond);

}  // namespace

// Narrow-band filtering: arma on one trace, and the filter stage on a gather.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dvel/filter/sections.h"
#include "dvel/filter/stage.h"
#include "seg/seg.h"
#include "seg/testing/gather.h"

namespace {

constexpr int kNs = 4000;
constexpr float kDt = 0.00025f;
constexpr float kFc = 50.0f;
constexpr float kBw = 10.0f;

// The band-pass the frequency loop runs: 14 poles, zero phase. Items are
// samples; divide the time per iteration by 4000 for the time per sample.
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
        dvel::arma(kNs, x, y, dvel::kBandPass, kFc, kBw, npoles, kDt, dvel::kZeroPhase);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNs);
    state.counters["traces"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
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
// write every trace, as the frequency loop does for one frequency.
void BM_FilterStage(benchmark::State& state) {
    gather();
    seg::WorkArrays w;
    for (auto _ : state) {
        seg::Channel in(1), out(2);
        seg::Reader reader{in, "gather.seg"};
        dvel::FilterSettings settings;
        settings.type = dvel::kBandPass;
        settings.bw = kBw;
        settings.npoles = 14;
        settings.fc = kFc;
        settings.t1 = 0.0f;
        settings.t2 = (kNs - 1) * kDt;
        settings.mode = dvel::kZeroPhase;
        dvel::filter(Gather::kTraces, reader, out, "d00500.seg", settings, w.s1, w.s2);
        benchmark::DoNotOptimize(w.s1.data());
    }
    state.SetItemsProcessed(state.iterations() * Gather::kTraces * kNs);
    state.counters["traces"] = benchmark::Counter(static_cast<double>(state.iterations() * Gather::kTraces),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilterStage)->Unit(benchmark::kMillisecond);

}  // namespace

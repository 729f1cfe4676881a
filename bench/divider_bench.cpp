// Divider throughput of this machine: independent single-precision divisions
// (eight chains, so the latency is hidden), by vector width. The filter
// stage's bound follows from it: 5 divisions per sample per pass as the
// recursion is written (3 in the band-pass lanes, which take two terms from
// equal ones), 14 passes, plus 1 for the normalisation, divided among the
// lanes of one division. bench/e2e.sh prints both bounds.
#include <benchmark/benchmark.h>

namespace {

typedef float V4f __attribute__((vector_size(16)));
typedef float V8f __attribute__((vector_size(32)));
typedef float V16f __attribute__((vector_size(64)));

template <class V>
[[gnu::always_inline]] inline void divide_chains(benchmark::State& state, V d, V e) {
    V x[8];
    for (int c = 0; c < 8; ++c) x[c] = d * static_cast<float>(c + 1);
    for (auto _ : state) {
        // 16 divisions; d * e = 1 (to rounding), so the values stay normal.
        for (int c = 0; c < 8; ++c) x[c] = x[c] / d;
        for (int c = 0; c < 8; ++c) x[c] = x[c] / e;
        benchmark::DoNotOptimize(x);
    }
    state.counters["ns_per_division"] =
        benchmark::Counter(16, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_lane"] =
        benchmark::Counter(16.0 * sizeof(V) / sizeof(float),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DivideScalar(benchmark::State& state) {
    V4f d = {1.7320508f, 0, 0, 0}, e = {0.57735026f, 0, 0, 0};
    float x[8];
    for (int c = 0; c < 8; ++c) x[c] = d[0] * static_cast<float>(c + 1);
    for (auto _ : state) {
        for (int c = 0; c < 8; ++c) x[c] = x[c] / d[0];
        for (int c = 0; c < 8; ++c) x[c] = x[c] / e[0];
        benchmark::DoNotOptimize(x);
    }
    state.counters["ns_per_division"] =
        benchmark::Counter(16, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DivideScalar);

void BM_DivideSse(benchmark::State& state) {
    V4f d, e;
    for (int i = 0; i < 4; ++i) d[i] = 1.7320508f, e[i] = 0.57735026f;
    divide_chains(state, d, e);
}
BENCHMARK(BM_DivideSse);

#if defined(__x86_64__)
[[gnu::target("avx2")]] void BM_DivideAvx2(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx2")) return state.SkipWithError("no AVX2");
    V8f d, e;
    for (int i = 0; i < 8; ++i) d[i] = 1.7320508f, e[i] = 0.57735026f;
    divide_chains(state, d, e);
}
BENCHMARK(BM_DivideAvx2);

[[gnu::target("avx512f")]] void BM_DivideAvx512(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx512f")) return state.SkipWithError("no AVX-512");
    V16f d, e;
    for (int i = 0; i < 16; ++i) d[i] = 1.7320508f, e[i] = 0.57735026f;
    divide_chains(state, d, e);
}
BENCHMARK(BM_DivideAvx512);
#endif

}  // namespace

// Benchmark arguments for the kernel choice: 0 = reference, 1 = fast at the
// baseline level, 2 = fast with AVX2, 3 = fast with AVX-512. A level the
// processor lacks is skipped.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "dvel/simd/dispatch.h"

namespace bench {

class KernelChoice {
public:
    explicit KernelChoice(benchmark::State& state) {
        const auto arg = state.range(0);
        if (arg == 0) {
            dvel::simd::use_kernels(dvel::simd::Kernels::reference);
            state.SetLabel("reference");
            return;
        }
        const auto level = static_cast<dvel::simd::Isa>(arg - 1);
        if (!dvel::simd::supported(level)) {
            ok_ = false;
            state.SkipWithError("instruction set not supported here");
            return;
        }
        dvel::simd::use_kernels(dvel::simd::Kernels::fast);
        dvel::simd::force_isa(level);
        state.SetLabel(std::string("fast ") + dvel::simd::name(level));
    }
    ~KernelChoice() {
        dvel::simd::use_kernels(dvel::simd::Kernels::fast);
        dvel::simd::release_isa();
    }
    KernelChoice(const KernelChoice&) = delete;
    KernelChoice& operator=(const KernelChoice&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = true;
};

// Reference, then the fast kernels at every level.
inline void kernel_args(benchmark::internal::Benchmark* b) {
    b->ArgName("kernels");
    for (int a = 0; a <= 3; ++a) b->Arg(a);
}

}  // namespace bench

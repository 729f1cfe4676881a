/*
 * Takes the settings through their defaults, each forced level and a scoped override, checking
 * that the widest level returns after each change.
 */
#include "dvel/simd/dispatch.h"

#include <gtest/gtest.h>

#include "dvel/simd/kernel_testing.h"

namespace dvel::simd {
namespace {

TEST(Dispatch, FastByDefaultAndForcedLevelsNeverExceedTheProcessor) {
    EXPECT_EQ(kernels(), Kernels::fast);
    EXPECT_TRUE(supported(Isa::baseline));
    // No limit is set yet, so this is the processor's own level.
    const Isa widest = isa();
    EXPECT_TRUE(supported(widest));
    for (Isa level : {Isa::baseline, Isa::avx2, Isa::avx512}) {
        // On a processor that stops at AVX2, forcing avx512 still gives avx2.
        force_isa(level);
        // The lower of the forced level and what the processor has.
        const Isa want = static_cast<int>(level) < static_cast<int>(widest) ? level : widest;
        EXPECT_EQ(isa(), want) << name(level);
        release_isa();
        EXPECT_EQ(isa(), widest);
    }
    {
        testing::Use use(Kernels::reference, Isa::baseline);
        EXPECT_EQ(kernels(), Kernels::reference);
        EXPECT_EQ(isa(), Isa::baseline);
    }
    EXPECT_EQ(kernels(), Kernels::fast);
    EXPECT_EQ(isa(), widest);
}

}  // namespace
}  // namespace dvel::simd

// The batch layout: pack and unpack_normalised against the layout written out
// sample by sample, at every instruction-set level, for batch sizes and trace
// lengths around the vector widths (4, 8, 16 floats) so that whole blocks,
// partial lane blocks and leftover rows all occur.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dvel/filter/lanes.h"
#include "dvel/simd/kernel_testing.h"

namespace dvel {
namespace {

using simd::testing::first_difference;

const int kCounts[] = {1, 3, 4, 5, 8, 12, 15, 16, 17, 31, 32};
const int kLengths[] = {1, 2, 3, 4, 7, 8, 15, 16, 17, 33, 40};

// Sample j of trace l: distinct for every (l, j), exact in a float.
float sample(int l, int j) { return static_cast<float>(1000 * (l + 1) + j); }

// A value no sample takes: marks what must stay untouched.
constexpr float kSentinel = -7.5f;

TEST(Interleave, PackPutsSampleJOfTraceLAtRowJLaneL) {
    for (simd::Isa level : simd::testing::levels()) {
        simd::testing::Use use(simd::Kernels::fast, level);
        for (int count : kCounts) {
            for (int n : kLengths) {
                std::vector<float> in(static_cast<std::size_t>(count * n));
                for (int l = 0; l < count; ++l)
                    for (int j = 0; j < n; ++j) in[static_cast<std::size_t>(l * n + j)] = sample(l, j);
                std::vector<float> buf(static_cast<std::size_t>(n * lanes::kTraces), kSentinel);
                lanes::pack(in.data(), n, count, buf.data());
                for (int j = 0; j < n; ++j)
                    for (int l = 0; l < lanes::kTraces; ++l) {
                        const float want = l < count ? sample(l, j) : kSentinel;
                        ASSERT_EQ(buf[static_cast<std::size_t>(j * lanes::kTraces + l)], want)
                            << simd::name(level) << ", count " << count << ", n " << n << ", row " << j
                            << ", lane " << l;
                    }
            }
        }
    }
}

TEST(Interleave, UnpackDividesEachLaneByItsOwnDivisor) {
    // Divisors that round, that give subnormal, infinite and NaN quotients,
    // and negative ones; samples include zeros of both signs.
    const float kInf = std::numeric_limits<float>::infinity();
    const float divisors[] = {1.0f, 3.0f, -0.7f, 1e30f, 1e-38f, 7.0e-3f, kInf, std::nanf("")};
    for (simd::Isa level : simd::testing::levels()) {
        simd::testing::Use use(simd::Kernels::fast, level);
        for (int count : kCounts) {
            for (int n : kLengths) {
                std::vector<float> buf(static_cast<std::size_t>(n * lanes::kTraces));
                for (int j = 0; j < n; ++j)
                    for (int l = 0; l < lanes::kTraces; ++l) {
                        float v = sample(l, j) * (j % 2 ? -0.37f : 0.11f);
                        if (j % 7 == 3) v = (l % 2) ? -0.0f : 0.0f;
                        buf[static_cast<std::size_t>(j * lanes::kTraces + l)] = v;
                    }
                const std::vector<float> before = buf;
                float scale[lanes::kTraces];
                for (int l = 0; l < lanes::kTraces; ++l) scale[l] = divisors[l % std::size(divisors)];

                std::vector<float> out(static_cast<std::size_t>(count * n + 3), kSentinel);
                lanes::unpack_normalised(buf.data(), n, count, scale, out.data());

                std::vector<float> want(out.size(), kSentinel);
                for (int l = 0; l < count; ++l)
                    for (int j = 0; j < n; ++j)
                        want[static_cast<std::size_t>(l * n + j)] =
                            buf[static_cast<std::size_t>(j * lanes::kTraces + l)] / scale[l];
                EXPECT_EQ(first_difference(out.data(), want.data(), static_cast<long>(out.size())), -1)
                    << simd::name(level) << ", count " << count << ", n " << n;
                EXPECT_EQ(std::memcmp(buf.data(), before.data(), buf.size() * sizeof(float)), 0)
                    << "batch changed, " << simd::name(level);
            }
        }
    }
}

}  // namespace
}  // namespace dvel

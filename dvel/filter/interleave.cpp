// Moving traces into and out of the batch layout of the lane kernels.
//
// Both directions are a transposition: W rows (samples) by W lanes (traces)
// at a time, with the vector shuffles of each instruction-set level, W the
// floats of one vector. A block is read as W vectors from one side and
// written as W vectors to the other, so every load and store is a whole
// vector; what is left over (a partial lane block, the last rows) is copied
// one sample at a time. The normalisation of unpack_normalised is the one
// single-precision division per sample of l2norm, made on the rows before
// they are transposed.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstring>
#include <utility>

#include "dvel/filter/lanes.h"
#include "dvel/simd/dispatch.h"
#include "dvel/simd/target.h"

namespace dvel::lanes {
namespace {

// One copy of interleave_blocks.inc per level, each compiled for its level
// (a target pragma) in its own namespace, with that level's `Level`: a vector
// of W floats with unaligned load and store, division, and the in-register
// transposition of W vectors (row i, element k -> row k, element i). The
// default target of this file stays baseline x86-64.
namespace base {

#if DVEL_X86_64
struct Level {
    using V = __m128;
    static constexpr int W = 4;
    [[gnu::always_inline]] static V load(const float* p) { return _mm_loadu_ps(p); }
    [[gnu::always_inline]] static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    [[gnu::always_inline]] static V div(V a, V b) { return _mm_div_ps(a, b); }
    [[gnu::always_inline]] static void transpose(V* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
};
#else
// Other processors: the same block of four in portable code, four floats in
// an array, one division per element, the transposition element by element.
struct Level {
    struct V {
        float f[4];
    };
    static constexpr int W = 4;
    [[gnu::always_inline]] static V load(const float* p) {
        V v;
        std::memcpy(v.f, p, sizeof v.f);
        return v;
    }
    [[gnu::always_inline]] static void store(float* p, const V& v) { std::memcpy(p, v.f, sizeof v.f); }
    [[gnu::always_inline]] static V div(V a, const V& b) {
        for (int i = 0; i < W; ++i) a.f[i] = a.f[i] / b.f[i];
        return a;
    }
    [[gnu::always_inline]] static void transpose(V* r) {
        for (int i = 0; i < W; ++i)
            for (int k = i + 1; k < W; ++k) std::swap(r[i].f[k], r[k].f[i]);
    }
};
#endif

#include "dvel/filter/interleave_blocks.inc"

}  // namespace base

#if DVEL_X86_64
DVEL_TARGET_BEGIN(DVEL_AVX2)
namespace avx2 {

struct Level {
    using V = __m256;
    static constexpr int W = 8;
    [[gnu::always_inline]] static V load(const float* p) { return _mm256_loadu_ps(p); }
    [[gnu::always_inline]] static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    [[gnu::always_inline]] static V div(V a, V b) { return _mm256_div_ps(a, b); }
    [[gnu::always_inline]] static void transpose(V* r) {
        V t[8], u[8];
#pragma GCC unroll 16
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
            t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
            u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xee);
            u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
            u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xee);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 4; ++i) {
            r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
            r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
        }
    }
};

#include "dvel/filter/interleave_blocks.inc"

}  // namespace avx2
DVEL_TARGET_END

DVEL_TARGET_BEGIN(DVEL_AVX512)
namespace avx512 {

struct Level {
    using V = __m512;
    static constexpr int W = 16;
    [[gnu::always_inline]] static V load(const float* p) { return _mm512_loadu_ps(p); }
    [[gnu::always_inline]] static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    [[gnu::always_inline]] static V div(V a, V b) { return _mm512_div_ps(a, b); }
    // Every lane selected: the zero-masking forms are the same instructions,
    // without the "undefined" pass-through operand of the plain intrinsics,
    // which this compiler's uninitialised-value warning trips over.
    static constexpr __mmask16 kAll = 0xffff;
    [[gnu::always_inline]] static void transpose(V* r) {
        V t[16], u[16];
        // Pairs of rows interleaved, then quadruples: each 128-bit quarter
        // of u holds a 4 x 4 block transposed.
#pragma GCC unroll 16
        for (int i = 0; i < 16; i += 2) {
            t[i] = _mm512_maskz_unpacklo_ps(kAll, r[i], r[i + 1]);
            t[i + 1] = _mm512_maskz_unpackhi_ps(kAll, r[i], r[i + 1]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 16; i += 4) {
            u[i] = _mm512_maskz_shuffle_ps(kAll, t[i], t[i + 2], 0x44);
            u[i + 1] = _mm512_maskz_shuffle_ps(kAll, t[i], t[i + 2], 0xee);
            u[i + 2] = _mm512_maskz_shuffle_ps(kAll, t[i + 1], t[i + 3], 0x44);
            u[i + 3] = _mm512_maskz_shuffle_ps(kAll, t[i + 1], t[i + 3], 0xee);
        }
        // Then the 4 x 4 grid of those blocks transposed, by quarters.
#pragma GCC unroll 16
        for (int i = 0; i < 4; ++i) {
            t[i] = _mm512_maskz_shuffle_f32x4(kAll, u[i], u[i + 4], 0x88);
            t[i + 4] = _mm512_maskz_shuffle_f32x4(kAll, u[i], u[i + 4], 0xdd);
            t[i + 8] = _mm512_maskz_shuffle_f32x4(kAll, u[i + 8], u[i + 12], 0x88);
            t[i + 12] = _mm512_maskz_shuffle_f32x4(kAll, u[i + 8], u[i + 12], 0xdd);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 8; ++i) {
            r[i] = _mm512_maskz_shuffle_f32x4(kAll, t[i], t[i + 8], 0x88);
            r[i + 8] = _mm512_maskz_shuffle_f32x4(kAll, t[i], t[i + 8], 0xdd);
        }
    }
};

#include "dvel/filter/interleave_blocks.inc"

}  // namespace avx512
DVEL_TARGET_END
#else
// The dispatch offers only the baseline level here.
namespace avx2 = base;
namespace avx512 = base;
#endif

}  // namespace

namespace {

// The interleaving kernels of each level, in the order of simd::Isa.
struct InterleaveKernels {
    void (*pack)(const float* in, int n, int count, float* buf);
    void (*unpack)(const float* buf, int n, int count, const float* scale, float* out);
};

constexpr std::array<InterleaveKernels, simd::kLevels> kInterleave = {{
    {base::pack, base::unpack},
    {avx2::pack, avx2::unpack},
    {avx512::pack, avx512::unpack},
}};

}  // namespace

void pack(const float* in, int n, int count, float* buf) {
    simd::by_level(kInterleave).pack(in, n, count, buf);
}

void unpack_normalised(const float* buf, int n, int count, const float* scale, float* out) {
    simd::by_level(kInterleave).unpack(buf, n, count, scale, out);
}

}  // namespace dvel::lanes

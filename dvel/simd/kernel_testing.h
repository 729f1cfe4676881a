// Test support for the fast kernels: the instruction-set levels this machine
// runs, a scope that selects a kernel choice and level, and traces of the
// values that break careless vector code (zeros of both signs, denormals,
// NaN, infinities, huge and tiny magnitudes).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dvel/simd/dispatch.h"

namespace dvel::simd::testing {

// Every level the processor supports, baseline first.
inline std::vector<Isa> levels() {
    std::vector<Isa> out;
    for (Isa level : {Isa::baseline, Isa::avx2, Isa::avx512})
        if (supported(level)) out.push_back(level);
    return out;
}

// Selects kernels `k` limited to `level` for its lifetime; restores the fast
// kernels at the widest level after.
class Use {
public:
    Use(Kernels k, Isa level) {
        use_kernels(k);
        force_isa(level);
    }
    ~Use() {
        use_kernels(Kernels::fast);
        release_isa();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
};

// The kinds of trace content the equivalence tests run through.
enum class Content { smooth, noise, zeros, signed_zeros, denormals, specials, huge };

inline const char* name(Content c) {
    switch (c) {
        case Content::smooth: return "smooth";
        case Content::noise: return "noise";
        case Content::zeros: return "zeros";
        case Content::signed_zeros: return "signed zeros";
        case Content::denormals: return "denormals";
        case Content::specials: return "specials";
        case Content::huge: return "huge";
    }
    return "?";
}

// n samples of the given content from generator g.
inline std::vector<float> samples(Content c, int n, std::mt19937& g) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        float v = 0.0f;
        switch (c) {
            case Content::smooth: v = std::sin(0.3f * static_cast<float>(i)) + 0.1f * normal(g); break;
            case Content::noise: v = normal(g); break;
            case Content::zeros: v = (i % 3 == 1) ? -0.0f : 0.0f; break;
            case Content::signed_zeros: v = pick(g) < 5 ? -0.0f : 0.0f; break;
            case Content::denormals: v = 1.0e-39f * normal(g); break;
            case Content::specials: {
                const float table[] = {0.0f,     -0.0f,    1.0e-42f,  -1.0e-40f, 3.4e38f,
                                       -3.4e38f, INFINITY, -INFINITY, NAN,       1.0f};
                v = pick(g) < 7 ? normal(g) : table[pick(g)];
                break;
            }
            case Content::huge: v = 1.0e37f * normal(g); break;
        }
        x[static_cast<std::size_t>(i)] = v;
    }
    return x;
}

// Bitwise equality of two float arrays, zero signs, infinities and
// denormals included; the index of the first difference, or -1.
// A NaN matches any NaN: which of two NaN operands an addition or
// multiplication passes on (its sign and payload) depends on the operand
// order the compiler picks for the commutative operation, which the language
// leaves free, so even two builds of the reference may differ there.
inline long first_difference(const float* a, const float* b, long n) {
    for (long i = 0; i < n; ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        std::uint32_t ua = 0, ub = 0;
        std::memcpy(&ua, a + i, 4);
        std::memcpy(&ub, b + i, 4);
        if (ua != ub) return i;
    }
    return -1;
}

}  // namespace dvel::simd::testing

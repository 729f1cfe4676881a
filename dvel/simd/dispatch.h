// Kernel choice for the whole process: the straightforward scalar kernels
// (the reference every fast kernel is checked against) or the fast ones, and
// the widest vector instruction set the fast kernels may use on this machine.
//
// The fast kernels give results identical to the bit to the reference ones:
// they run the same single-precision operations in the same order on every
// sample, only several samples (or several traces) at a time. So the choice
// changes run time, never an output byte.
#pragma once

#include <array>
#include <cstddef>

namespace dvel::simd {

enum class Kernels { reference, fast };

// Instruction-set levels of the fast kernels: baseline x86-64 (SSE2, which
// every x86-64 processor has), AVX2, AVX-512 (F, VL, DQ, BW). On any other
// processor only baseline, the fast kernels' portable code (target.h).
enum class Isa { baseline, avx2, avx512 };

// kernels / use_kernels: the process-wide kernel choice.
// Input:  k, the choice for every later call (use_kernels).
// Output: the current choice (kernels); fast unless use_kernels said otherwise.
// Notes:  Single-threaded program: a plain process-wide setting. dvel-reference
//         selects the reference kernels before its run.
Kernels kernels();
void use_kernels(Kernels k);

// supported: whether this processor (and its operating system) runs code of
// level `isa`.
// Input:  isa.
// Output: true for baseline always; avx2 / avx512 as the processor reports.
bool supported(Isa isa);

// isa: the level the fast kernels dispatch to.
// Input:  none.
// Output: the widest supported level, or the level force_isa set when that
//         is lower.
// Notes:  Decided once on first use (the processor does not change).
Isa isa();

// force_isa / release_isa: test hook. force_isa limits the fast kernels to
// `level` (they use the lower of it and the widest supported level), so the
// baseline path can be tested on a machine with wider units; release_isa
// lifts the limit.
void force_isa(Isa level);
void release_isa();

// The name of a level ("baseline", "avx2", "avx512"), for benchmark labels.
const char* name(Isa isa);

// Number of levels: a table of fast kernels has one entry per level.
constexpr std::size_t kLevels = 3;

// by_level: the entry of a kernel table for the level the fast kernels use.
// Input:  table, one entry per level in the order of Isa (baseline, avx2,
//         avx512); each entry a struct of the module's kernel functions
//         compiled for that level.
// Output: the entry of isa(): every kernel of one call then comes from the
//         same level.
template <class Kernels>
const Kernels& by_level(const std::array<Kernels, kLevels>& table) {
    return table[static_cast<std::size_t>(isa())];
}

}  // namespace dvel::simd

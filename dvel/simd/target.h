// Compiling a stretch of a file for a wider instruction set: every function
// between DVEL_TARGET_BEGIN(isa) and DVEL_TARGET_END is built for `isa`
// (a target string such as DVEL_AVX2), while the file's default target stays
// baseline x86-64. The fast kernels put one copy of their code per level in
// such a stretch, each in a namespace of its own, and choose among them at
// run time (dispatch.h). GCC and clang spell the pragmas differently.
// DVEL_TARGET(isa) is the same for one function.
//
// The levels are those of x86-64 (DVEL_X86_64 is 1 there). On any other
// processor the kernels include no x86 header and name no x86 target: the
// baseline copy is portable code (GCC vector extensions, or plain arrays
// where x86 intrinsics stand), the stretches and functions marked for a
// wider level are compiled for the default target too (or stand for the
// baseline copy where they use x86 intrinsics), and the dispatch only ever
// chooses the baseline level.
#pragma once

#if defined(__x86_64__)
#define DVEL_X86_64 1
#else
#define DVEL_X86_64 0
#endif

#define DVEL_AVX2 "avx2"
#define DVEL_AVX512 "avx512f,avx512vl,avx512dq,avx512bw"

#define DVEL_PRAGMA(x) _Pragma(#x)
#if !DVEL_X86_64
#define DVEL_TARGET_BEGIN(isa)
#define DVEL_TARGET_END
#define DVEL_TARGET(isa)
#elif defined(__clang__)
#define DVEL_TARGET_BEGIN(isa) \
    DVEL_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define DVEL_TARGET_END DVEL_PRAGMA(clang attribute pop)
#define DVEL_TARGET(isa) [[gnu::target(isa)]]
#else
#define DVEL_TARGET_BEGIN(isa) DVEL_PRAGMA(GCC push_options) DVEL_PRAGMA(GCC target(isa))
#define DVEL_TARGET_END DVEL_PRAGMA(GCC pop_options)
#define DVEL_TARGET(isa) [[gnu::target(isa)]]
#endif

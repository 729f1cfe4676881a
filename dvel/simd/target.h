// Compiling a stretch of a file for a wider instruction set: every function
// between DVEL_TARGET_BEGIN(isa) and DVEL_TARGET_END is built for `isa`
// (a target string such as DVEL_AVX2), while the file's default target stays
// baseline x86-64. The fast kernels put one copy of their code per level in
// such a stretch, each in a namespace of its own, and choose among them at
// run time (dispatch.h). GCC and clang spell the pragmas differently.
#pragma once

#define DVEL_AVX2 "avx2"
#define DVEL_AVX512 "avx512f,avx512vl,avx512dq,avx512bw"

#define DVEL_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define DVEL_TARGET_BEGIN(isa) \
    DVEL_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define DVEL_TARGET_END DVEL_PRAGMA(clang attribute pop)
#else
#define DVEL_TARGET_BEGIN(isa) DVEL_PRAGMA(GCC push_options) DVEL_PRAGMA(GCC target(isa))
#define DVEL_TARGET_END DVEL_PRAGMA(GCC pop_options)
#endif

// dvel: body-wave velocity dispersion of a VSP gather.
//
// Built twice: `dvel` with the fast kernels and `dvel-reference` (compile
// definition DVEL_REFERENCE_KERNELS) with the straightforward scalar kernels,
// for benchmarking and as the oracle of the fast ones. Both write the same
// bytes.
#include <iostream>
#include <string>
#include <vector>

#include "dvel/run/commands.h"
#include "dvel/run/run.h"
#include "dvel/simd/dispatch.h"
#include "fields/std_descriptors.h"

int main(int argc, char** argv) {
    if (!fields::open_standard_descriptors()) return 1;
#ifdef DVEL_REFERENCE_KERNELS
    dvel::simd::use_kernels(dvel::simd::Kernels::reference);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    dvel::SystemCommands commands;
    return dvel::run(args, std::cin, std::cout, std::cerr, commands);
}

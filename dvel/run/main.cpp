// dvel: body-wave velocity dispersion of a VSP gather.
//
// Built twice: `dvel` with the fast kernels and `dvel-reference` (compile
// definition DVEL_REFERENCE_KERNELS) with the straightforward scalar kernels,
// for benchmarking and as the oracle of the fast ones. Both write the same
// bytes. For the tests each is built once more without the closing pauses
// (compile definition DVEL_NO_PAUSES: `dvel-nopause`, `dvel-reference-nopause`,
// never installed), so that the tests that only look at a run's outputs do
// not each wait eight seconds; everything else is the same program.
#include <iostream>
#include <string>
#include <vector>

#include "common/main.h"
#include "dvel/run/commands.h"
#include "dvel/run/run.h"
#include "dvel/simd/dispatch.h"

int main(int argc, char** argv) {
#ifdef DVEL_REFERENCE_KERNELS
    dvel::simd::use_kernels(dvel::simd::Kernels::reference);
#endif
#ifdef DVEL_NO_PAUSES
    struct : dvel::SystemCommands {
        void pause(int) override {}
    } commands;
#else
    dvel::SystemCommands commands;
#endif
    return common::run_main("dvel", argc, argv, [&](const std::vector<std::string>& args) {
        return dvel::run(args, std::cin, std::cout, std::cerr, commands);
    });
}

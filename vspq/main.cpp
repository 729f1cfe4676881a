// vspq: attenuation (Q) and phase velocity of the direct arrival of a VSP
// gather, by spectral ratios and by the dispersion of the phase velocity.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "vspq/cli.h"

// Input:  the command line. Output: the result files; the exit status.
// Notes:  The standard descriptors are made open first, so that no result
//         file can be given descriptor 1 and receive the summary.
int main(int argc, char** argv) {
    if (!common::open_standard_descriptors().ok) {
        std::fputs("vspq: cannot open /dev/null in place of a closed standard stream\n", stderr);
        return 1;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vspq::run(args, std::cout, std::cerr);
}

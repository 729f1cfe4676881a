// vspq: attenuation (Q) and phase velocity of the direct arrival of a VSP
// gather, by spectral ratios and by the dispersion of the phase velocity.

#include <iostream>

#include "common/main.h"
#include "vspq/cli.h"

// Input:  the command line. Output: the result files; the exit status.
int main(int argc, char** argv) {
    return common::run_main("vspq", argc, argv, [](const std::vector<std::string>& args) {
        return vspq::run(args, std::cout, std::cerr);
    });
}

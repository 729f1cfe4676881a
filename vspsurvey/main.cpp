// vspsurvey: a whole survey of VSP gathers through dvel (and vspq), on this
// machine or on a Slurm cluster.
#include <iostream>
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "vspsurvey/cli.h"

int main(int argc, char** argv) {
    if (!common::open_standard_descriptors().ok) return 1;
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vspsurvey::run(args, std::cout, std::cerr);
}

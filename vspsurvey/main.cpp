// vspsurvey: a whole survey of VSP gathers through dvel (and vspq), on this
// machine or on a Slurm cluster.
#include <iostream>

#include "common/main.h"
#include "vspsurvey/cli.h"

int main(int argc, char** argv) {
    return common::run_main("vspsurvey", argc, argv, [](const std::vector<std::string>& args) {
        return vspsurvey::run(args, std::cout, std::cerr);
    });
}

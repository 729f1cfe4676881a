// synthvsp: writes a synthetic VSP gather whose direct arrival has a known,
// frequency-dependent phase velocity, and a table of that velocity, so that
// dvel's dispersion measurement can be checked against the truth.

#include <iostream>

#include "common/main.h"
#include "synthvsp/synthvsp_cli.h"

// Input:  the command line.
// Output: the gather and table files; the exit status (0; 1 with a message
//         on standard error; 2 for an unusable command line).
int main(int argc, char** argv) {
    return common::run_main("synthvsp", argc, argv, [](const std::vector<std::string>& args) {
        return synthvsp::run(args, std::cout);
    });
}

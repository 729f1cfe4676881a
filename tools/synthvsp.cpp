// synthvsp: writes a synthetic VSP gather whose direct arrival has a known,
// frequency-dependent phase velocity, and a table of that velocity, so that
// dvel's dispersion measurement can be checked against the truth.

#include <iostream>
#include <string>
#include <vector>

#include "tools/synthvsp_lib.h"

// Input:  the command line.
// Output: the gather and table files; the exit status (0, or 1 with a
//         message on standard error).
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return synthvsp::run(args, std::cout, std::cerr);
}

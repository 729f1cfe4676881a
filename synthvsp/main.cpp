// synthvsp: writes a synthetic VSP gather whose direct arrival has a known,
// frequency-dependent phase velocity, and a table of that velocity, so that
// dvel's dispersion measurement can be checked against the truth.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "synthvsp/synthvsp_cli.h"
#include "synthvsp/synthvsp_output.h"

// Input:  the command line.
// Output: the gather and table files; the exit status (0, or 1 with a
//         message on standard error).
// Notes:  The standard descriptors are made open first, so that neither file
//         can be given descriptor 1 and receive the summary line.
int main(int argc, char** argv) {
    if (!common::open_standard_descriptors().ok) {
        std::fputs("synthvsp: cannot open /dev/null in place of a closed standard stream\n", stderr);
        return 1;
    }
    synthvsp::remove_temporaries_on_signals();
    std::vector<std::string> args(argv + 1, argv + argc);
    return synthvsp::run(args, std::cout, std::cerr);
}

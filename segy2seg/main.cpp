// segy2seg: converts SEG-Y field data into trace files that dvel reads, and
// (with --to-segy) trace files back into SEG-Y for seismic viewers.

#include <iostream>

#include "common/main.h"
#include "segy2seg/segy_cli.h"

// Input:  the command line.
// Output: the converted file; the exit status (0; 1 with a message on
//         standard error; 2 for an unusable command line).
// Notes:  The output is written to a temporary of its own beside OUTPUT and
//         renamed when complete; an interrupt removes the temporary.
int main(int argc, char** argv) {
    return common::run_main("segy2seg", argc, argv, [](const std::vector<std::string>& args) {
        return segyconv::run(args, std::cout);
    });
}

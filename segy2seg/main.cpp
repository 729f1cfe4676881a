// segy2seg: converts SEG-Y field data into trace files that dvel reads, and
// (with --to-segy) trace files back into SEG-Y for seismic viewers.

#include <iostream>
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "segy2seg/segy_cli.h"
#include "segy2seg/segy_output.h"

// Input:  the command line.
// Output: the converted file; the exit status (0, or 1 with a message on
//         standard error).
// Notes:  Closed standard descriptors are opened on /dev/null first, so that
//         no file the run opens can take their place; an interrupt removes
//         the output's temporary file.
int main(int argc, char** argv) {
    if (!common::open_standard_descriptors().ok) {
        std::cerr << "segy2seg: cannot open /dev/null in place of a closed standard descriptor\n";
        return 1;
    }
    segyconv::install_interrupt_cleanup();
    std::vector<std::string> args(argv + 1, argv + argc);
    return segyconv::run(args, std::cout, std::cerr);
}

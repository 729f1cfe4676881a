// segy2seg: converts SEG-Y field data into trace files that dvel reads, and
// (with --to-segy) trace files back into SEG-Y for seismic viewers.

#include <iostream>
#include <string>
#include <vector>

#include "tools/segy_convert.h"

// Input:  the command line.
// Output: the converted file; the exit status (0, or 1 with a message on
//         standard error).
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return segyconv::run(args, std::cout, std::cerr);
}

// The three standard descriptors of a program.
#pragma once

namespace fields {

// open_standard_descriptors: make sure descriptors 0, 1 and 2 are open.
//
// Input:  none; call first thing in main, before any file is opened.
// Output: every one of 0, 1, 2 that was closed is opened on /dev/null
//         (0 for reading, 1 and 2 for writing); false when one of them could
//         not be opened, in which case the program should stop with a non-zero
//         status.
// Notes:  A program started with a closed standard output would otherwise hand
//         descriptor 1 to the first file it opens, and its console lines
//         would be written into that file. A write to a descriptor opened here
//         goes nowhere, which the program's own write checks cannot see; that
//         is the price of running with a closed stream.
bool open_standard_descriptors();

}  // namespace fields

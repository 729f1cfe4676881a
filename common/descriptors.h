// The three standard descriptors of a program.
#pragma once

namespace common {

// What open_standard_descriptors found.
struct StandardDescriptors {
    bool ok = true;              // every one of 0, 1, 2 is now open
    bool output_closed = false;  // descriptor 1 was closed when the program started
};

// open_standard_descriptors: make sure descriptors 0, 1 and 2 are open.
//
// Input:  none; call first thing in main, before any file is opened
//         (run_main does).
// Output: every one of 0, 1, 2 that was closed is opened on /dev/null
//         (0 for reading, 1 and 2 for writing); ok false when one of them
//         could not be opened, in which case the program should stop with a
//         non-zero status.
// Notes:  A program started with a closed standard output would otherwise hand
//         descriptor 1 to the first file it opens, and its console lines
//         would be written into that file. A write to a descriptor opened here
//         goes nowhere, which the program's own write checks cannot see: a
//         program whose result is its standard output asks
//         standard_output_was_closed() and refuses to run.
StandardDescriptors open_standard_descriptors();

// What the call of open_standard_descriptors in this process found
// (all open before it is called).
bool standard_output_was_closed();

}  // namespace common

// Input files examined before they are read: a name that is not a regular
// file (a FIFO without a writer, a device, a directory) is found out without
// waiting on it, so that every reader can refuse it at once instead of
// blocking in open() or reading a stream that never ends.
#pragma once

#include <string>

namespace common {

// What open_input found.
struct OpenedInput {
    enum class Status {
        opened,       // fd is open for reading a regular file
        failed,       // the name could not be opened or examined: error holds errno
        directory,    // a directory stands on the name
        not_regular,  // a FIFO, socket or device stands on the name
    };
    Status status = Status::failed;
    int fd = -1;         // open (close-on-exec, blocking reads) when opened; the caller closes it
    int error = 0;       // errno of a failed open or fstat
    long long size = 0;  // the file's size in bytes when opened
};

// open_input: open `path` for reading without waiting on it.
// Input:  path the file's name (a symbolic link to a regular file is
//         followed).
// Output: the file open for ordinary blocking reads when it is a regular
//         file; otherwise no descriptor and what stands on the name.
// Notes:  The open itself does not block (O_NONBLOCK): a FIFO that no process
//         writes would otherwise hold the caller in open() for ever. The
//         descriptor is examined (fstat, not the name, so nothing can be
//         swapped in between) and only then put back to blocking reads.
OpenedInput open_input(const std::string& path);

// input_problem: the reason a reader gives when open_input did not open
// the file: strerror of the error, "is a directory" or "is not a regular
// file"; empty when it was opened.
std::string input_problem(const OpenedInput& input);

}  // namespace common

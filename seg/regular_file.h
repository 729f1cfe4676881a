// A regular file opened for reading, for the readers that look at a file's
// bytes and size before deciding what it is.
#pragma once

#include <string>

namespace seg {

class RegularFile {
public:
    // Input:  name  the file.
    //         what  how messages name it: "trace file " or "" (then the
    //               name alone).
    // Output: the file open for reading, with its size.
    // Notes:  Throws fields::InputError: "cannot open WHAT'NAME': REASON" or
    //         "WHAT'NAME' is not a regular file" (a directory, a pipe or a
    //         device has no records to count), the latter at once: a FIFO
    //         without a writer is found out without waiting on it.
    RegularFile(const std::string& name, const std::string& what);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    int fd() const { return fd_; }
    long long size() const { return size_; }

private:
    int fd_ = -1;
    long long size_ = 0;
};

}  // namespace seg

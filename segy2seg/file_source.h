// An input file of segy2seg open for reading, its bytes read at any offset.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/input_file.h"
#include "segy/segy_layout.h"
#include "segy2seg/segy_convert.h"

namespace segyconv {

// An input file open for reading, closed when the object goes; its bytes
// read at any offset.
class FileSource : public ByteSource {
public:
    // Input:  path the input file name.
    // Notes:  Throws ConvertError when it cannot be opened or is not a
    //         regular file; a FIFO or a device is refused without waiting
    //         on it.
    explicit FileSource(const std::string& path) {
        const common::OpenedInput in = common::open_input(path);
        if (in.status == common::OpenedInput::Status::failed)
            throw ConvertError(path + ": cannot open: " + std::strerror(in.error));
        if (in.status != common::OpenedInput::Status::opened)
            throw ConvertError(path + ": cannot open: it " + common::input_problem(in));
        fd_ = in.fd;
        if (::fstat(fd_, &st_) != 0) {
            const int e = errno;
            ::close(fd_);
            throw ConvertError(path + ": cannot open: " + std::strerror(e));
        }
    }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    long long size() const override { return static_cast<long long>(st_.st_size); }
    const struct stat& status() const { return st_; }

    bool read(long long offset, unsigned char* buf, std::size_t n) override {
        while (n > 0) {
            const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            buf += got;
            n -= static_cast<std::size_t>(got);
            offset += got;
        }
        return true;
    }

private:
    int fd_ = -1;
    struct stat st_ {};
};

}  // namespace segyconv

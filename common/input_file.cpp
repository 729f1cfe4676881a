/*
 * Opens a file for reading without waiting on it, and words the reason when that fails. The
 * descriptor is handed over only after the type check and the return to blocking mode; each
 * earlier return leaves fd at -1. The status then picks the wording, and the saved errno serves
 * only for `failed`.
 */
#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common {

OpenedInput open_input(const std::string& path) {
    OpenedInput in;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        in.error = errno;
        return in;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may change errno.
        in.error = errno;
        ::close(fd);
        return in;
    }
    if (!S_ISREG(st.st_mode)) {
        in.status = S_ISDIR(st.st_mode) ? OpenedInput::Status::directory : OpenedInput::Status::not_regular;
        ::close(fd);
        return in;
    }
    // The flags are read first so that only O_NONBLOCK is cleared.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        in.error = errno;
        ::close(fd);
        return in;
    }
    in.status = OpenedInput::Status::opened;
    in.fd = fd;
    in.size = static_cast<long long>(st.st_size);
    return in;
}

std::string input_problem(const OpenedInput& input) {
    switch (input.status) {
        case OpenedInput::Status::opened: return {};
        case OpenedInput::Status::directory: return "is a directory";
        case OpenedInput::Status::not_regular: return "is not a regular file";
        case OpenedInput::Status::failed: break;
    }
    return std::strerror(input.error);
}

}  // namespace common

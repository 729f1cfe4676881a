#include "seg/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fields/errors.h"

namespace seg {

RegularFile::RegularFile(const std::string& name, const std::string& what) {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw fields::InputError("cannot open " + what + "'" + name + "': " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int e = errno;
        ::close(fd_);
        throw fields::InputError("cannot read " + what + "'" + name + "': " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw fields::InputError(what + "'" + name + "' is not a regular file");
    }
    size_ = st.st_size;
}

RegularFile::~RegularFile() { ::close(fd_); }

}  // namespace seg

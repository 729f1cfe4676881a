/*
 * Opens or creates the lock file and tries, without waiting, for an exclusive record lock on it.
 * Success keeps the descriptor in fd_ until the destructor closes it, which releases the lock.
 * Failure closes it and throws.
 */
#include "common/dir_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fields/errors.h"

namespace common {

DirLock::DirLock(const std::string& dir, const std::string& lock_name, const std::string& program,
                 const std::string& busy, const std::string& hint) {
    const std::string shown = dir.empty() ? "." : dir;
    const std::string name = shown + "/" + lock_name;
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0)
        throw fields::InputError(program + ": cannot lock the directory '" + shown + "': " + name + ": " +
                                 std::strerror(errno));
    // Zeroed start and length cover the whole file, even an empty one.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int rc = 0;
    do {
        // Record locks belong to the process: they exclude other processes, not a second DirLock
        // in this one.
        rc = ::fcntl(fd_, F_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return;
    // Saved because F_GETLK and close can overwrite errno.
    const int error = errno;
    std::string holder;
    if (error == EACCES || error == EAGAIN) {
        struct flock held {};
        held.l_type = F_WRLCK;
        held.l_whence = SEEK_SET;
        // The holder may have let go since F_SETLK failed; l_type is then F_UNLCK and no process
        // is named.
        if (::fcntl(fd_, F_GETLK, &held) == 0 && held.l_type != F_UNLCK && held.l_pid > 0)
            holder = " (process " + std::to_string(held.l_pid) + ")";
    }
    ::close(fd_);
    fd_ = -1;
    if (error == EACCES || error == EAGAIN)
        throw fields::InputError(program + ": another " + program + " run" + holder + " is " + busy + " '" +
                                 shown + "': wait for it to end, or " + hint);
    throw fields::InputError(program + ": cannot lock the directory '" + shown +
                             "': " + std::strerror(error));
}

DirLock::~DirLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace common

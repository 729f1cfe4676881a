// One run at a time on a directory's outputs: a program that publishes a set
// of files there takes a lock first, so that two runs do not leave their
// files side by side. The lock is a POSIX record lock on a hidden lock file
// in the directory (held until the object is destroyed or the process ends,
// released by the system even when the process is killed); the lock file
// itself stays, empty.
#pragma once

#include <string>

namespace common {

class DirLock {
public:
    // Input:  dir the directory ("" or "." for the current one); lock_name
    //         the lock file's name in it; program the program's name and
    //         busy what the other run is doing there, for the message.
    // Notes:  Throws fields::InputError "PROGRAM: another PROGRAM run
    //         (process N) is BUSY 'DIR': wait for it to end, or HINT" when
    //         another process holds the lock, and naming the reason when the
    //         lock file cannot be made.
    DirLock(const std::string& dir, const std::string& lock_name, const std::string& program,
            const std::string& busy, const std::string& hint);
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace common

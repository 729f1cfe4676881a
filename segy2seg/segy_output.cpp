#include "segy2seg/segy_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace segyconv {

namespace {

// The temporary file of the TempOutput in progress, for the interrupt
// handler: the path is complete before `armed` is set, and both change only
// with the handled signals blocked.
char temp_for_handler[4096];
volatile std::sig_atomic_t armed = 0;

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP};

// Input:  sig the signal received.
// Output: the temporary removed; the process ended by sig (the handler was
//         installed with SA_RESETHAND, so raising it again runs the
//         default action once the handler returns).
void remove_temp_and_reraise(int sig) {
    if (armed) ::unlink(temp_for_handler);
    ::raise(sig);
}

// The handled signals blocked for the object's lifetime.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kHandled) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

}  // namespace

void install_interrupt_cleanup() {
    for (int s : kHandled) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // e.g. nohup
        struct sigaction sa {};
        sa.sa_handler = remove_temp_and_reraise;
        sigemptyset(&sa.sa_mask);
        for (int t : kHandled) sigaddset(&sa.sa_mask, t);
        sa.sa_flags = SA_RESETHAND;
        sigaction(s, &sa, nullptr);
    }
}

TempOutput::TempOutput(const std::string& final_path) : final_(final_path) {
    int e = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = final_ + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
        if (temp_.size() >= sizeof temp_for_handler) {
            e = ENAMETOOLONG;
            break;
        }
        SignalsBlocked blocked;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd_ >= 0) {
            std::memcpy(temp_for_handler, temp_.c_str(), temp_.size() + 1);
            armed = 1;
            return;
        }
        e = errno;
        if (e != EEXIST) break;
    }
    temp_.clear();
    throw ConvertError(final_ + ": cannot be created: " + std::strerror(e));
}

TempOutput::~TempOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (temp_.empty()) return;
    SignalsBlocked blocked;
    std::remove(temp_.c_str());
    armed = 0;
}

int TempOutput::release_fd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void TempOutput::commit() {
    SignalsBlocked blocked;
    if (std::rename(temp_.c_str(), final_.c_str()) != 0)
        throw ConvertError(final_ + ": cannot be written: " + std::strerror(errno));
    armed = 0;
    temp_.clear();
}

}  // namespace segyconv

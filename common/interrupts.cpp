#include "common/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace common {
namespace {

// A handler may read only what is fixed in memory, so the names and groups
// live in fixed slots.
constexpr int kSlots = 64;
struct Temporary {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
std::array<Temporary, kSlots> temporaries;
std::array<std::atomic<pid_t>, kSlots> groups{};
std::atomic<bool> installed{false};

// The registered staging folder: its directory's descriptor and its name.
struct Staging {
    std::atomic<bool> used{false};
    int dir_fd = -1;
    char name[NAME_MAX + 1] = {};
};
Staging staging;

// The line written on an interrupt, with its line end.
struct Note {
    std::atomic<std::size_t> length{0};
    char text[kInterruptNoteBytes + 1] = {};
};
Note note;

// How often the handler empties the staging folder before it gives up, and
// how long it waits between two tries: a child that was told to end may
// still create a file in the folder for a moment (gnuplot opens its plot
// when it starts drawing), so the folder is emptied again until it can be
// removed, for at most kStagingTries * kStagingPause (1 s).
constexpr int kStagingTries = 100;
constexpr long kStagingPauseNs = 10'000'000;
// Bytes of directory entries read at once when a folder is emptied.
constexpr std::size_t kDirentBytes = 4096;

// One entry as getdents64 returns it: the kernel's layout, of which the
// handler reads the length and the name only.
struct LinuxDirent64 {
    unsigned long long d_ino;  // cppcheck-suppress unusedStructMember ; part of the kernel's layout
    long long d_off;           // cppcheck-suppress unusedStructMember ; part of the kernel's layout
    unsigned short d_reclen;
    unsigned char d_type;  // cppcheck-suppress unusedStructMember ; part of the kernel's layout
    char d_name[1];
};

// Removes the entries of the open folder `fd` that are not folders (unlinkat
// without AT_REMOVEDIR never removes a folder, and removes a link itself).
void unlink_entries(int fd) {
    alignas(8) char buf[kDirentBytes];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const LinuxDirent64*>(buf + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            ::unlinkat(fd, name, 0);
        }
    }
}

extern "C" void on_interrupt(int sig) {
    const int saved_errno = errno;
    for (std::atomic<pid_t>& g : groups) {
        const pid_t group = g.load();
        if (group > 0) ::kill(-group, SIGTERM);
    }
    for (Temporary& t : temporaries)
        if (t.used.load()) ::unlink(t.path);
    if (staging.used.load()) {
        for (int i = 0; i < kStagingTries && !remove_folder_files(staging.dir_fd, staging.name); ++i) {
            const struct timespec pause = {0, kStagingPauseNs};
            ::nanosleep(&pause, nullptr);
        }
    }
    const std::size_t length = note.length.load();
    if (length > 0) {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t w = ::write(STDERR_FILENO, note.text + done, length - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
    }
    errno = saved_errno;
    // Ended by the signal as it would have been without the handler.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

HeldInterrupts::HeldInterrupts() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int sig : kInterruptSignals) ::sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
}

HeldInterrupts::~HeldInterrupts() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void install_interrupt_handler() {
    if (installed.exchange(true)) return;
    for (const int sig : kInterruptSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction act {};
        act.sa_handler = on_interrupt;
        ::sigemptyset(&act.sa_mask);
        for (const int other : kInterruptSignals) ::sigaddset(&act.sa_mask, other);
        ::sigaction(sig, &act, nullptr);
    }
}

int register_temporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        Temporary& t = temporaries[static_cast<std::size_t>(i)];
        bool expected = false;
        if (t.used.load()) continue;
        std::memcpy(t.path, path.c_str(), path.size() + 1);
        if (t.used.compare_exchange_strong(expected, true)) return i;
    }
    return -1;
}

void unregister_temporary(int slot) {
    if (slot >= 0 && slot < kSlots) temporaries[static_cast<std::size_t>(slot)].used.store(false);
}

bool remove_folder_files(int dir_fd, const char* name) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    unlink_entries(fd);
    ::close(fd);
    return ::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool register_staging_folder(int dir_fd, const std::string& name) {
    if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string::npos) return false;
    if (staging.used.load()) return false;
    install_interrupt_handler();
    staging.dir_fd = dir_fd;
    std::memcpy(staging.name, name.c_str(), name.size() + 1);
    staging.used.store(true);
    return true;
}

void unregister_staging_folder() { staging.used.store(false); }

void set_interrupt_note(std::string_view text) {
    // Cleared first, so that a handler running meanwhile writes no mix of
    // the old and the new text.
    note.length.store(0);
    if (text.empty()) return;
    const std::size_t n = std::min(text.size(), kInterruptNoteBytes);
    std::memcpy(note.text, text.data(), n);
    note.text[n] = '\n';
    note.length.store(n + 1);
}

int hold_child_group(pid_t group) {
    for (int i = 0; i < kSlots; ++i) {
        pid_t expected = 0;
        if (groups[static_cast<std::size_t>(i)].compare_exchange_strong(expected, group)) return i;
    }
    return -1;
}

void release_child_group(int slot) {
    if (slot >= 0 && slot < kSlots) groups[static_cast<std::size_t>(slot)].store(0);
}

}  // namespace common

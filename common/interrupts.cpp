#include "common/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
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

extern "C" void on_interrupt(int sig) {
    for (std::atomic<pid_t>& g : groups) {
        const pid_t group = g.load();
        if (group > 0) ::kill(-group, SIGTERM);
    }
    for (Temporary& t : temporaries)
        if (t.used.load()) ::unlink(t.path);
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

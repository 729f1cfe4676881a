// What an interrupt (SIGINT, SIGTERM, SIGHUP) must clean up before it ends
// the program: temporaries of files being written, and the process groups of
// children started in groups of their own (a terminal's Ctrl-C goes to the
// foreground group only, so such a child would otherwise run on after the
// program that waits for it is gone). The handler is installed only for
// signals still at their default action; a program with its own handler
// must unwind instead, and the objects' destructors clean up.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace common {

// The signals the handler takes.
inline constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The interrupt signals held back while an object of this class is in
// scope (what arrives meanwhile is delivered when it ends): for steps that
// must not be split by the handler, such as creating a file and noting it.
class HeldInterrupts {
public:
    HeldInterrupts();
    ~HeldInterrupts();
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;

private:
    sigset_t old_;
};

// install_interrupt_handler: the handler, for each of the signals still at
// its default action (once per process). On a signal it removes the
// registered temporaries, sends SIGTERM to the registered groups, and ends
// the program by the signal as it would have ended without the handler.
void install_interrupt_handler();

// register_temporary: a file to remove on an interrupt.
// Output: its slot, -1 when no slot is free (64) or the path is too long.
int register_temporary(const std::string& path);
void unregister_temporary(int slot);

// hold_child_group: a child's process group to end on an interrupt.
// Output: its slot, -1 when no slot is free (64).
int hold_child_group(pid_t group);
void release_child_group(int slot);

}  // namespace common

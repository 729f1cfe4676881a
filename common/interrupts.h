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

#include <cstddef>
#include <string>
#include <string_view>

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

// register_staging_folder: a folder of files being written (folder `name`
// in the directory open as `dir_fd`, a name without '/') whose files are
// removed, and then the folder itself, on an interrupt; one at a time.
// Output: false when the name is too long or another folder is registered.
// Notes:  The handler removes only what is not a folder, never following a
//         link; a child still writing there (ended by the handler first) may
//         add a file meanwhile, so it empties the folder again, a bounded
//         number of times, until the folder can be removed.
bool register_staging_folder(int dir_fd, const std::string& name);
void unregister_staging_folder();

// set_interrupt_note: the line (text without its line end) written to
// standard error when an interrupt ends the program; empty: none. The text
// is cut to kInterruptNoteBytes.
inline constexpr std::size_t kInterruptNoteBytes = 256;
void set_interrupt_note(std::string_view text);

// remove_folder_files: removes every entry of folder `name` (in the
// directory open as `dir_fd`) that is not a folder, without following
// links, then the folder itself. Uses only calls that a signal handler may
// make. Output: true when the folder is gone (or was not there).
bool remove_folder_files(int dir_fd, const char* name);

// hold_child_group: a child's process group to end on an interrupt.
// Output: its slot, -1 when no slot is free (64).
int hold_child_group(pid_t group);
void release_child_group(int slot);

}  // namespace common

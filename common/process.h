// Child processes, started without a shell: the program and its arguments go
// to posix_spawn as they are, so no byte of a file name or parameter is read
// as a command.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Most of a captured standard output kept in memory (Ending::out): what is
// read whole from a program (a job id, a configuration of a few hundred
// lines) is a few KiB; a program that says more than this has not answered
// the question asked, and must not take this process's memory with it.
// Output of any length is read through run_lines instead.
constexpr std::size_t kCapturedOutBytes = 4 * 1024 * 1024;

// Most of one line that run_lines hands on: the lines read that way (a
// queue's listing) are tens of bytes; of a longer one only its start is
// kept.
constexpr std::size_t kLineBytes = 64 * 1024;

// One program to start.
struct Launch {
    std::string program;            // path of the executable (see on_path)
    std::vector<std::string> args;  // arguments after the program name
    std::string cwd = {};           // directory it runs in (empty: this one)
    std::string out = "/dev/null";  // standard output, created or truncated; empty: this process's
    std::string err = "/dev/null";  // standard error, likewise (out's file when the same name)
    bool close_out = false;         // standard output not open at all (a test of a closed stream)
    bool capture_out = false;       // standard output kept for Ending::out instead of `out`
                                    // (its first kCapturedOutBytes)
    bool capture_err = false;       // standard error kept for Ending::err instead of `err`
    bool own_group = true;          // in a process group of its own, so that a
                                    // signal to this program's group does not reach it
    std::optional<std::chrono::milliseconds> time_limit = {};  // run only: then SIGTERM ...
    std::chrono::milliseconds grace{2000};                     // ... and SIGKILL after this
    char** env = nullptr;                                      // environment (null: this process's)
};

// How a started program ended.
struct Ending {
    int status = -1;         // exit status, -1 when it did not exit normally
    int signal = 0;          // the signal that ended it, 0 when it exited
    bool timed_out = false;  // ended by run() at its time limit
    std::string out;         // captured standard output (capture_out), at most its first kCapturedOutBytes
    bool out_cut = false;    // the output was longer: `out` holds its start
    std::string err;         // captured standard error (capture_err), at most its last 64 KiB
};

// start: start `launch` with standard input from /dev/null, the signal mask
// empty and SIGINT, SIGTERM, SIGHUP and SIGPIPE at their default actions.
// Output: its process id. Output and error names are taken from this
//         process's directory (before the child moves to cwd).
// Notes:  Throws fields::Error naming the program and the reason when it
//         cannot be started. Captures and the time limit need run().
pid_t start(const Launch& launch);

// finish: wait for a started program (waiting again after an interrupted
// wait) and tell how it ended.
Ending finish(pid_t pid);

// Decoded wait status.
Ending ending_of(int wait_status);

// run: start, then wait; at the time limit the child's group gets SIGTERM,
// and SIGKILL after the grace period (timed_out set). Captured streams are
// read when it has ended. While it waits, an interrupt that ends this
// program (SIGINT, SIGTERM, SIGHUP at their default action) sends SIGTERM to
// the child's group first (interrupts.h).
Ending run(const Launch& launch);

// run_lines: run(), its standard output handed to `line` one line at a time
// (without the newline; a last line without one too) once the program has
// ended, read from a file in blocks so that output of any length takes at
// most a block and a line of memory (a line longer than kLineBytes is
// handed as its first kLineBytes). Ending::out stays empty; capture_out
// and `out` of `launch` are not used.
Ending run_lines(const Launch& launch, const std::function<void(std::string_view)>& line);

// describe: "exit status N", "killed by signal N (SIGNAME)", or "stopped
// after S s (time limit)".
std::string describe(const Ending& e);

// last_line: the last line of `text` that is not blank (empty when none).
std::string last_line(const std::string& text);

// on_path: the first executable file `name` in the folders of PATH (an
// empty entry is the current directory), as an absolute path; empty when
// there is none. A name with a '/' is taken as it is when executable.
std::string on_path(const std::string& name);

}  // namespace common

// Starting programs as separate processes, never through a shell: the
// program and its arguments go to posix_spawn as they are.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vspsurvey {

// One program to start.
struct Launch {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // arguments after the program name
    std::string cwd;                // directory it runs in (empty: this one)
    std::string out = "/dev/null";  // standard output, created or truncated
    std::string err = "/dev/null";  // standard error, created or truncated (out's file when the same name)
    bool own_group = false;         // in a process group of its own (signalled as one)
};

// How a started program ended.
struct Ending {
    int status = -1;  // exit status, -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, 0 when it exited
};

// start: start `launch` with standard input from /dev/null, the signal mask
// empty and SIGINT, SIGTERM and SIGPIPE at their default actions.
// Output: its process id. Output and error names are taken from this
//         process's directory (before the child moves to cwd).
// Notes:  Throws fields::OutputError naming the program and the reason when
//         it cannot be started.
pid_t start(const Launch& launch);

// finish: wait for a started program (waiting again after an interrupted
// wait) and tell how it ended.
Ending finish(pid_t pid);

// Decoded wait status.
Ending ending_of(int wait_status);

// describe: "exit status N" or "killed by signal N (NAME)".
std::string describe(const Ending& e);

// run: start and finish.
Ending run(const Launch& launch);

}  // namespace vspsurvey

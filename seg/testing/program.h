// Test support: running the built programs as a user runs them, with
// standard input from /dev/null and standard output and error in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace seg::testing {

// Folder of the built programs: DVEL_BIN_DIR when the tests run under CTest,
// else the folder of the running test executable (the build puts both in bin/).
std::filesystem::path program_dir();

// The first executable file called `name` in the folders of this process's
// PATH (an empty entry is the current directory); empty when there is none.
std::filesystem::path on_path(const std::string& name);

// This process's environment with one variable set to a value of the test's
// choosing (added, or in place of its current value), e.g. a PATH without
// gnuplot; vars() is the environment argument of the runners below. Not
// copyable: vars() points into the object.
class Environment {
public:
    Environment(const std::string& name, const std::string& value);
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    char** vars() { return pointers_.data(); }

private:
    std::vector<std::string> vars_;  // "NAME=value"
    std::vector<char*> pointers_;    // into vars_, then a null
};

// Starts `program` with `args` in directory `cwd`, standard output and error
// into the files `out` and `err` (relative names taken from this process's
// current directory; a device such as /dev/null or /dev/full will do); env
// null keeps this process's environment.
// Returns the process id, or -1 when it could not be started.
pid_t start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const std::filesystem::path& out,
                    const std::filesystem::path& err, char** env = nullptr);

// Waits for a started program: its exit status, -1 when it did not start or
// did not exit normally.
int finish_program(pid_t pid);

// finish_program, but a program still running after `bound` (a program that
// hangs) is killed and waited for, and `timed_out` set: a test fails instead
// of hanging.
int finish_program_within(pid_t pid, std::chrono::seconds bound, bool& timed_out);

struct ProgramRun {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out;  // standard output (empty when it went to `out_path`)
    std::string err;  // standard error
};

// Runs the built program `name` with `args` in the current directory and
// waits for it. Standard output goes to `out_path` (read back and removed
// when it is the default file, run.stdout; /dev/full gives a program whose
// writes to it fail). env as for start_program.
ProgramRun run_program(const std::string& name, const std::vector<std::string>& args,
                       const std::filesystem::path& out_path = "run.stdout", char** env = nullptr);

// Runs the built program `name` as run_program does, but with its standard
// output closed (descriptor 1 not open at all), standard error read back.
ProgramRun run_program_stdout_closed(const std::string& name, const std::vector<std::string>& args,
                                     char** env = nullptr);

}  // namespace seg::testing

// Test support: running the built programs as a user runs them, with
// standard input from /dev/null and standard output and error in files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace seg::testing {

// Folder of the built programs: DVEL_BIN_DIR when the tests run under CTest,
// else the folder of the running test executable (the build puts both in bin/).
std::filesystem::path program_dir();

// Starts `program` with `args` in directory `cwd`, standard output and error
// into the files `out` and `err`; env null keeps this process's environment.
// Returns the process id, or -1 when it could not be started.
pid_t start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const std::filesystem::path& out,
                    const std::filesystem::path& err, char** env = nullptr);

// Waits for a started program: its exit status, -1 when it did not start or
// did not exit normally.
int finish_program(pid_t pid);

struct ProgramRun {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out;  // standard output (empty when it went to `out_path`)
    std::string err;  // standard error
};

// Runs the built program `name` with `args` in the current directory and
// waits for it. Standard output goes to `out_path` (read back and removed
// when it is the default file).
ProgramRun run_program(const std::string& name, const std::vector<std::string>& args,
                       const std::filesystem::path& out_path = "run.stdout");

// Runs the built program `name` as run_program does, but with its standard
// output closed (descriptor 1 not open at all), standard error read back.
ProgramRun run_program_stdout_closed(const std::string& name, const std::vector<std::string>& args);

}  // namespace seg::testing

/*
 * Launches the built programs, waits for them and collects exit status and output. Each launch
 * goes through spawn, which turns a fields::Error into process id -1; the finish functions pass
 * that on as status -1, so a failed start and an abnormal end look alike. The run functions start,
 * wait, read and then remove the fixed names run.stdout and run.stderr in the current directory,
 * so runs at the same time need separate directories.
 */
#include "seg/testing/program.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "common/process.h"
#include "fields/errors.h"
#include "seg/testing/gather.h"

extern char** environ;

namespace seg::testing {

namespace fs = std::filesystem;

fs::path program_dir() {
    if (const char* dir = std::getenv("DVEL_BIN_DIR")) return dir;
    return fs::read_symlink("/proc/self/exe").parent_path();
}

fs::path on_path(const std::string& name) { return common::on_path(name); }

Environment::Environment(const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    // The "=" in the prefix keeps longer names: setting PATH drops "PATH=/bin" but not "PATHS=x".
    for (char** v = environ; *v != nullptr; ++v)
        if (!std::string_view(*v).starts_with(prefix)) vars_.emplace_back(*v);
    vars_.push_back(prefix + value);
    // Pointers are taken only once vars_ is complete, since a later push_back could move the
    // strings and leave them dangling.
    for (std::string& v : vars_) pointers_.push_back(v.data());
    pointers_.push_back(nullptr);
}

namespace {

// Starts `program` as start_program does; standard output goes to `out`, or
// is closed when `out` is empty.
pid_t spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
            const fs::path& out, const fs::path& err, char** env) {
    common::Launch launch;
    launch.program = program.string();
    launch.args = args;
    launch.cwd = cwd.string();
    launch.close_out = out.empty();
    launch.out = out.empty() ? std::string("/dev/null") : fs::absolute(out).string();
    // Made absolute against this process's current directory, so a relative name does not depend
    // on launch.cwd.
    launch.err = fs::absolute(err).string();
    launch.own_group = false;
    launch.env = env;
    try {
        return common::start(launch);
    } catch (const fields::Error&) {
        return -1;
    }
}

}  // namespace

pid_t start_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                    const fs::path& out, const fs::path& err, char** env) {
    // An empty path would tell spawn to close standard output, so it is refused here.
    if (out.empty()) return -1;
    return spawn(program, args, cwd, out, err, env);
}

ProgramRun run_program_stdout_closed(const std::string& name, const std::vector<std::string>& args,
                                     char** env) {
    const fs::path here = fs::current_path();
    ProgramRun r;
    r.status = finish_program(spawn(program_dir() / name, args, here, fs::path(), here / "run.stderr", env));
    r.err = read_file("run.stderr");
    fs::remove("run.stderr");
    return r;
}

int finish_program(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int finish_program_within(pid_t pid, std::chrono::seconds bound, bool& timed_out) {
    timed_out = false;
    if (pid < 0) return -1;
    const auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t ended = 0;
    // WNOHANG gives 0 while the program still runs. It is asked before the clock, so even a bound
    // of 0 reaps a program that has already ended.
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        timed_out = true;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramRun run_program(const std::string& name, const std::vector<std::string>& args,
                       const fs::path& out_path, char** env) {
    const fs::path here = fs::current_path();
    ProgramRun r;
    r.status =
        finish_program(start_program(program_dir() / name, args, here, out_path, here / "run.stderr", env));
    // Paths compare by their text: "./run.stdout" is not the default and stays on disk, as
    // /dev/full must.
    if (out_path == "run.stdout") {
        r.out = read_file("run.stdout");
        fs::remove("run.stdout");
    }
    r.err = read_file("run.stderr");
    fs::remove("run.stderr");
    return r;
}

}  // namespace seg::testing

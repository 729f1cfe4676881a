#include "seg/testing/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "seg/testing/gather.h"

extern char** environ;

namespace seg::testing {

namespace fs = std::filesystem;

fs::path program_dir() {
    if (const char* dir = std::getenv("DVEL_BIN_DIR")) return dir;
    return fs::read_symlink("/proc/self/exe").parent_path();
}

namespace {

// Starts `program` as start_program does; standard output goes to `out`, or
// is closed when `out` is empty.
pid_t spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
            const fs::path& out, const fs::path& err, char** env) {
    const std::string prog = program.string();
    const std::string out_file = out.empty() ? std::string() : fs::absolute(out).string();
    const std::string err_file = fs::absolute(err).string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_file.empty())
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), env ? env : environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

pid_t start_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                    const fs::path& out, const fs::path& err, char** env) {
    if (out.empty()) return -1;
    return spawn(program, args, cwd, out, err, env);
}

ProgramRun run_program_stdout_closed(const std::string& name, const std::vector<std::string>& args) {
    const fs::path here = fs::current_path();
    ProgramRun r;
    r.status = finish_program(spawn(program_dir() / name, args, here, fs::path(), here / "run.stderr", nullptr));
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

ProgramRun run_program(const std::string& name, const std::vector<std::string>& args,
                       const fs::path& out_path) {
    const fs::path here = fs::current_path();
    ProgramRun r;
    r.status = finish_program(
        start_program(program_dir() / name, args, here, out_path, here / "run.stderr"));
    if (out_path == "run.stdout") {
        r.out = read_file("run.stdout");
        fs::remove("run.stdout");
    }
    r.err = read_file("run.stderr");
    fs::remove("run.stderr");
    return r;
}

}  // namespace seg::testing

#include "seg/testing/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "seg/testing/gather.h"

extern char** environ;

namespace seg::testing {

namespace fs = std::filesystem;

fs::path program_dir() {
    if (const char* dir = std::getenv("DVEL_BIN_DIR")) return dir;
    return fs::read_symlink("/proc/self/exe").parent_path();
}

fs::path on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

Environment::Environment(const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    for (char** v = environ; *v != nullptr; ++v)
        if (!std::string_view(*v).starts_with(prefix)) vars_.emplace_back(*v);
    vars_.push_back(prefix + value);
    for (std::string& v : vars_) pointers_.push_back(v.data());
    pointers_.push_back(nullptr);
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

ProgramRun run_program(const std::string& name, const std::vector<std::string>& args,
                       const fs::path& out_path, char** env) {
    const fs::path here = fs::current_path();
    ProgramRun r;
    r.status =
        finish_program(start_program(program_dir() / name, args, here, out_path, here / "run.stderr", env));
    if (out_path == "run.stdout") {
        r.out = read_file("run.stdout");
        fs::remove("run.stdout");
    }
    r.err = read_file("run.stderr");
    fs::remove("run.stderr");
    return r;
}

}  // namespace seg::testing

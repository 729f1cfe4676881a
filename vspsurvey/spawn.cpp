/*
 * Launches a program with posix_spawn and turns its wait status into an exit status or a signal. A
 * Launch becomes a process id, which must be waited for to get an Ending, and that can be put into
 * words. A failed launch throws, while a failed wait comes back as an Ending.
 */
#include "vspsurvey/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "fields/errors.h"

extern char** environ;

namespace vspsurvey {

pid_t start(const Launch& launch) {
    std::vector<std::string> words{launch.program};
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // These pointers reach into words, which must stay unchanged until posix_spawn returns.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, launch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Opening one file twice would give two offsets, and the streams would overwrite each other.
    if (launch.err == launch.out)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec unless reset here.
    for (const int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (launch.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's own pid its group id.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, launch.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0)
        throw fields::OutputError("vspsurvey: cannot start " + launch.program + ": " + std::strerror(rc));
    return pid;
}

Ending ending_of(int wait_status) {
    if (WIFEXITED(wait_status)) return {WEXITSTATUS(wait_status), 0};
    if (WIFSIGNALED(wait_status)) return {-1, WTERMSIG(wait_status)};
    return {-1, 0};
}

Ending finish(pid_t pid) {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0) {
        // For example ECHILD, when pid was already reaped; describe then gives "exit status -1".
        if (errno != EINTR) return {-1, 0};
    }
    return ending_of(ws);
}

std::string describe(const Ending& e) {
    if (e.signal != 0) {
        // Null for an unknown signal; 9 gives "killed by signal 9 (SIGKILL)".
        const char* name = ::sigabbrev_np(e.signal);
        return "killed by signal " + std::to_string(e.signal) +
               (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "exit status " + std::to_string(e.status);
}

Ending run(const Launch& launch) { return finish(start(launch)); }

}  // namespace vspsurvey

#include "common/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "common/interrupts.h"
#include "fields/errors.h"

extern char** environ;

namespace common {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kKeptBytes = 64 * 1024;
// Bytes of a captured output read at once when it is handed on line by
// line: what the reads cost against the memory held.
constexpr std::size_t kBlockBytes = 64 * 1024;

// An unnamed file for a captured stream: created and unlinked at once.
class CaptureFile {
public:
    CaptureFile() {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/capture-XXXXXX";
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0)
            throw fields::Error("cannot create a file for a program's output: " +
                                std::string(std::strerror(errno)));
        ::unlink(name.c_str());
    }
    ~CaptureFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    int fd() const { return fd_; }
    // The text written, at most its last `keep` bytes.
    std::string text(std::size_t keep) const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return {};
        const off_t size = st.st_size;
        const off_t from = size > static_cast<off_t>(keep) ? size - static_cast<off_t>(keep) : 0;
        std::string s(static_cast<std::size_t>(size - from), '\0');
        std::size_t got = 0;
        while (got < s.size()) {
            const ssize_t k = ::pread(fd_, s.data() + got, s.size() - got, from + static_cast<off_t>(got));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            got += static_cast<std::size_t>(k);
        }
        s.resize(got);
        return s;
    }
    // The first `keep` bytes of the text written; cut set when there were more.
    std::string head(std::size_t keep, bool& cut) const {
        struct stat st {};
        cut = false;
        if (::fstat(fd_, &st) != 0) return {};
        const auto size = static_cast<std::size_t>(st.st_size);
        cut = size > keep;
        std::string s(std::min(size, keep), '\0');
        std::size_t got = 0;
        while (got < s.size()) {
            const ssize_t k = ::pread(fd_, s.data() + got, s.size() - got, static_cast<off_t>(got));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            got += static_cast<std::size_t>(k);
        }
        s.resize(got);
        return s;
    }
    // Hands the text written to `line` one line at a time, a block of it in
    // memory at once; of a line longer than kLineBytes only its start.
    void each_line(const std::function<void(std::string_view)>& line) const {
        std::vector<char> block(kBlockBytes);
        std::string current;
        current.reserve(kLineBytes);
        off_t at = 0;
        while (true) {
            const ssize_t k = ::pread(fd_, block.data(), block.size(), at);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            at += k;
            const char* p = block.data();
            const char* const end = p + k;
            while (p < end) {
                const char* newline =
                    static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                const char* stop = newline ? newline : end;
                const std::size_t room = kLineBytes - current.size();
                current.append(p, std::min(room, static_cast<std::size_t>(stop - p)));
                if (!newline) break;
                line(current);
                current.clear();
                p = newline + 1;
            }
        }
        if (!current.empty()) line(current);
    }

private:
    int fd_ = -1;
};

pid_t spawn(const Launch& launch, int out_fd, int err_fd) {
    // Asked here rather than left to posix_spawn: where the child is only
    // emulated (qemu-user), a program that cannot be executed shows as a
    // child ending with status 127 instead of a failure to start.
    if (::access(launch.program.c_str(), X_OK) != 0)
        throw fields::Error("cannot start " + launch.program + ": " + std::strerror(errno));
    std::vector<std::string> words{launch.program};
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else if (launch.close_out)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (!launch.out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, launch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    else if (!launch.err.empty() && launch.err == launch.out && out_fd < 0 && !launch.close_out)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!launch.err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (launch.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, launch.program.c_str(), &actions, &attr, argv.data(),
                               launch.env ? launch.env : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw fields::Error("cannot start " + launch.program + ": " + std::strerror(rc));
    return pid;
}

// Signals the child's group when it has one of its own, else the child.
void signal_child(pid_t pid, bool own_group, int sig) { ::kill(own_group ? -pid : pid, sig); }

// Waits for pid for at most `limit`; true when it ended (status in *ws).
bool wait_for(pid_t pid, int* ws, std::chrono::steady_clock::time_point until) {
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        const pid_t r = ::waitpid(pid, ws, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            *ws = 0;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }
}

}  // namespace

pid_t start(const Launch& launch) { return spawn(launch, -1, -1); }

Ending ending_of(int wait_status) {
    Ending e;
    if (WIFEXITED(wait_status)) e.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) e.signal = WTERMSIG(wait_status);
    return e;
}

Ending finish(pid_t pid) {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) return {};
    }
    return ending_of(ws);
}

namespace {

// The run of `launch`; with `lines`, its standard output is captured and
// handed to it line by line instead of kept.
Ending run_with(const Launch& launch, const std::function<void(std::string_view)>* lines) {
    std::optional<CaptureFile> out, err;
    if (launch.capture_out || lines) out.emplace();
    if (launch.capture_err) err.emplace();
    // A child in a group of its own does not hear this program's Ctrl-C:
    // while it is waited for, an interrupt ends its group too.
    // The signals are held back from the start until the group is noted, so
    // that none falls between them.
    if (launch.own_group) install_interrupt_handler();
    pid_t pid = -1;
    int slot = -1;
    {
        const HeldInterrupts quiet;
        pid = spawn(launch, out ? out->fd() : -1, err ? err->fd() : -1);
        if (launch.own_group) slot = hold_child_group(pid);
    }
    struct ReleasedGroup {
        int slot;
        ~ReleasedGroup() { release_child_group(slot); }
    } held{slot};
    Ending e;
    if (!launch.time_limit) {
        e = finish(pid);
    } else {
        int ws = 0;
        const auto start_time = std::chrono::steady_clock::now();
        bool timed_out = false;
        if (!wait_for(pid, &ws, start_time + *launch.time_limit)) {
            timed_out = true;
            signal_child(pid, launch.own_group, SIGTERM);
            if (!wait_for(pid, &ws, std::chrono::steady_clock::now() + launch.grace)) {
                signal_child(pid, launch.own_group, SIGKILL);
                e = finish(pid);
                ws = -1;
            }
        }
        if (ws != -1) e = ending_of(ws);
        e.timed_out = timed_out;
    }
    // What the program's own children may still hold open is theirs to end:
    // its group is signalled only at the time limit.
    if (out && lines)
        out->each_line(*lines);
    else if (out)
        e.out = out->head(kCapturedOutBytes, e.out_cut);
    if (err) e.err = err->text(kKeptBytes);
    return e;
}

}  // namespace

Ending run(const Launch& launch) { return run_with(launch, nullptr); }

Ending run_lines(const Launch& launch, const std::function<void(std::string_view)>& line) {
    return run_with(launch, &line);
}

std::string describe(const Ending& e) {
    std::string s;
    if (e.signal != 0) {
        const char* name = ::sigabbrev_np(e.signal);
        s = "killed by signal " + std::to_string(e.signal) + (name ? std::string(" (SIG") + name + ")" : "");
    } else {
        s = "exit status " + std::to_string(e.status);
    }
    if (e.timed_out) s = "stopped at its time limit (" + s + ")";
    return s;
}

std::string last_line(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t newline = text.rfind('\n', end - 1);
        const std::size_t from = newline == std::string::npos ? 0 : newline + 1;
        const std::string line = text.substr(from, end - from);
        if (line.find_first_not_of(" \t\r") != std::string::npos) return line;
        if (newline == std::string::npos) break;
        end = newline;
    }
    return {};
}

std::string on_path(const std::string& name) {
    const auto executable = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest = path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (executable(candidate)) {
            std::error_code ec;
            const fs::path absolute = fs::absolute(candidate, ec);
            return ec ? candidate.string() : absolute.lexically_normal().string();
        }
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace common

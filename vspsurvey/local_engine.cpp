// The local engine: a bounded pool of `vspsurvey --run-gather` processes.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "common/atomic_file.h"
#include "common/process.h"
#include "fields/errors.h"
#include "vspsurvey/engines.h"

namespace vspsurvey {
namespace {

// Sleeps about `ms` milliseconds (less when a signal arrives).
void nap(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// Input:  none.
// Output: the processor seconds of every child this process has waited for.
double children_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Input:  none.
// Output: a child that has ended, not yet waited for (0: none).
// Notes:  The child is left to common::finish, which collects it.
pid_t ended_child() {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD ? -1 : 0;
    return info.si_pid;
}

// for_each_process: `visit` with each process's id and the fields of its
// /proc/PID/stat that follow the command name in parentheses (state, ppid,
// pgrp ...), in one pass over /proc; a process that ends meanwhile is left
// out.
void for_each_process(const std::function<void(pid_t, const char*)>& visit) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    char buf[1024];
    // cppcheck-suppress readdirCalled ; one thread reads this directory stream
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + e->d_name + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
        // The name may hold blanks and parentheses: the fields start after
        // its last ')'.
        if (const char* at = std::strrchr(buf, ')')) visit(static_cast<pid_t>(std::atol(e->d_name)), at + 1);
    }
    ::closedir(proc);
}

// Input:  pid a process. Output: the processes whose parent it is (from
//         /proc/PID/stat), those that end meanwhile left out.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    for_each_process([&](pid_t child, const char* fields) {
        char state = 0;
        long long parent = 0;
        if (std::sscanf(fields, " %c %lld", &state, &parent) == 2 && parent == pid) children.push_back(child);
    });
    return children;
}

// Input:  pid a process. Output: the words of its command line (from
//         /proc/PID/cmdline, its first 64 KiB), none when it has ended.
std::vector<std::string> command_line(pid_t pid) {
    std::vector<std::string> words;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The pool of running gathers, each a process group of its own.
class Pool {
public:
    Pool(const std::string& self, const Analysis& a, EngineReport& report)
        : self_(self), a_(a), report_(report) {}

    std::size_t size() const { return running_.size(); }
    // The running gathers: process (and group) id -> directory.
    const std::map<pid_t, std::string>& running() const { return running_; }

    // start: the gather in `dir`; a gather that cannot be started is lost.
    // Output: false when it could not be started.
    bool start(const std::string& dir) {
        const std::vector<std::string> command = gather_command(self_, dir, a_);
        common::Launch l;
        l.program = command.front();
        l.args.assign(command.begin() + 1, command.end());
        l.out = l.err = dir + "/" + names::log;  // one file, both streams
        l.own_group = true;
        try {
            const pid_t pid = common::start(l);
            running_.emplace(pid, dir);
            started_[pid] = std::chrono::steady_clock::now();
            return true;
        } catch (const fields::Error& e) {
            report_.lost[dir] = e.what();
            return false;
        }
    }

    // collect: one ended gather, waited for. Output: its directory and how
    // its process ended, with the processor time it and its children used;
    // nothing when none has ended (or it was not one of the pool's).
    struct Ended {
        std::string dir;
        common::Ending ending;
        double cpu_seconds = 0.0;
        std::string overdue;   // stopped at the time limit: the reason it fails with
        double seconds = 0.0;  // wall time from its start to its end
    };
    std::optional<Ended> collect() {
        const pid_t pid = ended_child();
        if (pid <= 0) {
            if (pid < 0) running_.clear();  // no child left at all
            return std::nullopt;
        }
        const double before = children_cpu_seconds();
        Ended e;
        e.ending = common::finish(pid);
        e.cpu_seconds = children_cpu_seconds() - before;
        const auto it = running_.find(pid);
        if (it == running_.end()) return std::nullopt;
        e.dir = it->second;
        e.seconds = seconds_since(started_[pid]);
        running_.erase(it);
        started_.erase(pid);
        if (stopping_) groups_.push_back(pid);
        if (const auto late = overdue_.find(pid); late != overdue_.end()) {
            e.overdue = late->second.reason;
            // What of the group outlived the gather's own process (a program
            // ignoring SIGTERM) is still killed at its time.
            if (!late->second.killed) lingering_.emplace_back(pid, late->second.kill_at);
            overdue_.erase(late);
        }
        return e;
    }

    // enforce: stops the gathers that have run `limit` or more: SIGTERM to
    // their groups now, SIGKILL `grace` later to any process still there;
    // the reason each is failed with is kept for collect().
    void enforce(std::chrono::duration<double> limit, std::chrono::seconds grace,
                 const std::string& limit_text) {
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [pid, started] : started_) {
            if (overdue_.count(pid) != 0 || now - started < limit) continue;
            // Named before the signal, while it still runs.
            overdue_[pid] = {running_program(pid) + " stopped at the gather time limit of " + limit_text,
                             now + grace, false};
            ::kill(-pid, SIGTERM);
        }
        for (auto& [pid, late] : overdue_)
            if (!late.killed && now >= late.kill_at) {
                ::kill(-pid, SIGKILL);
                late.killed = true;
            }
        std::erase_if(lingering_, [now](const std::pair<pid_t, std::chrono::steady_clock::time_point>& g) {
            if (now < g.second) return ::kill(-g.first, 0) != 0;
            ::kill(-g.first, SIGKILL);
            return true;
        });
    }

    // running_seconds: the wall time each running gather has run so far, by
    // process id.
    std::map<pid_t, double> running_seconds() const {
        std::map<pid_t, double> seconds;
        for (const auto& [pid, started] : started_) seconds[pid] = seconds_since(started);
        return seconds;
    }

    // lingering: whether the group of a gather stopped at its time limit
    // still has a process waiting for its SIGKILL.
    bool lingering() const { return !lingering_.empty(); }

    // terminate: SIGTERM to the group of every running gather; from now on
    // the groups of collected gathers are followed until they are empty.
    void terminate() {
        stopping_ = true;
        for (const auto& [pid, dir] : running_) ::kill(-pid, SIGTERM);
    }

    // kill_remaining: SIGKILL to every group that still has a process.
    void kill_remaining() {
        for (const auto& [pid, dir] : running_) ::kill(-pid, SIGKILL);
        for (const pid_t g : groups_) ::kill(-g, SIGKILL);
        for (const auto& [g, at] : lingering_) ::kill(-g, SIGKILL);
        lingering_.clear();
    }

    // groups_alive: whether a process of a collected gather's group is left
    // (a program of it that outlived the gather's own process).
    bool groups_alive() {
        std::erase_if(groups_, [](pid_t g) { return ::kill(-g, 0) != 0; });
        return !groups_.empty();
    }

private:
    static double seconds_since(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }

    // A gather stopped at its time limit.
    struct Overdue {
        // cppcheck-suppress unusedStructMember ; read through overdue_'s iterators
        std::string reason;
        std::chrono::steady_clock::time_point kill_at;  // SIGKILL to what of its group is left
        bool killed = false;
    };

    // running_program: "dvel" or "vspq", the program the gather of process
    // `pid` runs now (a child of it whose command line names that
    // program's path; a stand-in script shows as its interpreter's
    // argument), else "the gather's run".
    std::string running_program(pid_t pid) const {
        for (const pid_t child : children_of(pid)) {
            const std::vector<std::string> words = command_line(child);
            for (const std::string& w : words) {
                if (w == a_.dvel) return "dvel";
                if (!a_.vspq.empty() && w == a_.vspq) return "vspq";
            }
        }
        return "the gather's run";
    }

    const std::string& self_;
    const Analysis& a_;
    EngineReport& report_;
    std::map<pid_t, std::string> running_;  // process (and group) id -> gather directory
    std::map<pid_t, std::chrono::steady_clock::time_point> started_;  // when each running gather started
    std::map<pid_t, Overdue> overdue_;                                // running gathers past their limit
    // Groups of gathers collected after their time limit, until their SIGKILL.
    std::vector<std::pair<pid_t, std::chrono::steady_clock::time_point>> lingering_;
    bool stopping_ = false;
    std::vector<pid_t> groups_;  // groups of gathers collected since the stop
};

// fail_gather: the gather in `dir` failed for `reason`, written as its
// failed file (as its own run writes it), else, when that cannot be
// written, reported lost with that reason.
void fail_gather(const std::string& dir, const std::string& reason, EngineReport& report) {
    try {
        common::write_file(dir + "/" + names::failed, reason + "\n");
    } catch (const fields::Error& e) {
        report.lost[dir] = reason;
    }
}

// The reason of a gather whose process ended without a status file.
std::string lost_reason(const std::string& dir, const common::Ending& ending) {
    const std::string said = last_line_of_file(dir + "/" + names::log);
    // A full file system takes the status file and the log with it: say so.
    struct statvfs fs {};
    const bool full = ::statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0;
    return "ended without a status (" + common::describe(ending) + ")" + (said.empty() ? "" : ": " + said) +
           (full ? "; the file system of '" + dir + "' is full" : "");
}

// Input:  dir a running gather's directory. Output: the frequencies its
//         dvel has finished, from dvel.out there.
int gather_frequencies(const std::string& dir) {
    std::ifstream in(dir + "/dvel.out", std::ios::binary);
    if (!in) return 0;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return frequencies_done(text);
}

}  // namespace

int processors() {
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    return static_cast<int>(cores > 0 ? cores : 1);
}

int pool_size(int cores, double cpu_seconds) {
    const int low = 8 * cores, high = 32 * cores;
    if (cpu_seconds <= 0.0) return low;
    const double wanted = std::ceil(cores * (cpu_seconds + kPauseSeconds) / cpu_seconds);
    return wanted >= high ? high : std::max(low, static_cast<int>(wanted));
}

// Input:  seconds a time limit. Output: it as the reasons say it ("5 s",
//         "2.5 s").
std::string seconds_text(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", seconds);
    return buf;
}

EngineReport run_local(const std::vector<std::string>& dirs, const std::string& self, const Analysis& a,
                       int jobs, Progress& progress, int grace_seconds, double time_limit_seconds) {
    EngineReport report;
    Pool pool(self, a, report);
    std::size_t next = 0, done = 0, failed = 0;
    const int cores = processors();
    const bool automatic = jobs <= 0;
    if (automatic) jobs = pool_size(cores, 0.0);
    double cpu = 0.0;  // processor seconds of the finished gathers ...
    int measured = 0;  // ... and their number
    std::chrono::steady_clock::time_point kill_at{};
    bool killed = false;
    progress.set_slots(jobs);
    progress.update(0, 0);
    // How far the running gathers are: their time so far, and their dvel's
    // frequencies.
    const auto running = [&pool] {
        const std::map<pid_t, double> seconds = pool.running_seconds();
        std::vector<Running> now;
        for (const auto& [pid, dir] : pool.running()) {
            const auto it = seconds.find(pid);
            now.push_back({it == seconds.end() ? 0.0 : it->second, gather_frequencies(dir)});
        }
        return now;
    };
    auto looked = std::chrono::steady_clock::now();
    const std::string limit_text = seconds_text(time_limit_seconds);
    while (next < dirs.size() || pool.size() > 0 || pool.lingering() ||
           (report.interrupted && !killed && pool.groups_alive())) {
        if (stop_requested() && !report.interrupted) {
            report.interrupted = true;
            pool.terminate();
            kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(grace_seconds);
        }
        if (report.interrupted && !killed && std::chrono::steady_clock::now() >= kill_at) {
            pool.kill_remaining();
            killed = true;
        }
        while (!report.interrupted && next < dirs.size() && pool.size() < static_cast<std::size_t>(jobs)) {
            if (!pool.start(dirs[next++])) ++failed;
        }
        if (time_limit_seconds > 0.0 && !report.interrupted)
            pool.enforce(std::chrono::duration<double>(time_limit_seconds),
                         std::chrono::seconds(grace_seconds), limit_text);
        if (const auto ended = pool.collect()) {
            cpu += ended->cpu_seconds;  // the run's own time and that of dvel (and vspq)
            ++measured;
            if (automatic) jobs = pool_size(cores, cpu / measured);
            progress.set_slots(jobs);
            progress.took(ended->seconds);
            const GatherState s = read_state(ended->dir, a);
            if (s.kind == GatherState::complete) {
                ++done;
            } else {
                ++failed;
                if (!ended->overdue.empty())
                    // Its run was ended by the signal, before it could say why.
                    fail_gather(ended->dir, ended->overdue, report);
                else if (s.kind != GatherState::failed)
                    report.lost[ended->dir] = lost_reason(ended->dir, ended->ending);
            }
            if (!report.interrupted) progress.update(done, failed, running());
            continue;
        }
        // Once a second: how far the running gathers are.
        if (!report.interrupted && std::chrono::steady_clock::now() - looked >= std::chrono::seconds(1)) {
            looked = std::chrono::steady_clock::now();
            progress.update(done, failed, running());
        }
        nap(50);
    }
    progress.finish();
    return report;
}

}  // namespace vspsurvey

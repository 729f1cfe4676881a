// The local engine: a bounded pool of `vspsurvey --run-gather` processes.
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
#include <map>
#include <optional>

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

// The pool of running gathers, each a process group of its own.
class Pool {
public:
    Pool(const std::string& self, const Analysis& a, EngineReport& report)
        : self_(self), a_(a), report_(report) {}

    std::size_t size() const { return running_.size(); }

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
            running_.emplace(common::start(l), dir);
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
        running_.erase(it);
        if (stopping_) groups_.push_back(pid);
        return e;
    }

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
    }

    // groups_alive: whether a process of a collected gather's group is left
    // (a program of it that outlived the gather's own process).
    bool groups_alive() {
        std::erase_if(groups_, [](pid_t g) { return ::kill(-g, 0) != 0; });
        return !groups_.empty();
    }

private:
    const std::string& self_;
    const Analysis& a_;
    EngineReport& report_;
    std::map<pid_t, std::string> running_;  // process (and group) id -> gather directory
    bool stopping_ = false;
    std::vector<pid_t> groups_;  // groups of gathers collected since the stop
};

// The reason of a gather whose process ended without a status file.
std::string lost_reason(const std::string& dir, const common::Ending& ending) {
    const std::string said = last_line_of_file(dir + "/" + names::log);
    // A full file system takes the status file and the log with it: say so.
    struct statvfs fs {};
    const bool full = ::statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0;
    return "ended without a status (" + common::describe(ending) + ")" + (said.empty() ? "" : ": " + said) +
           (full ? "; the file system of '" + dir + "' is full" : "");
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

EngineReport run_local(const std::vector<std::string>& dirs, const std::string& self, const Analysis& a,
                       int jobs, Progress& progress, int grace_seconds) {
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
    progress.update(0, 0);
    while (next < dirs.size() || pool.size() > 0 || (report.interrupted && !killed && pool.groups_alive())) {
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
        if (const auto ended = pool.collect()) {
            cpu += ended->cpu_seconds;  // the run's own time and that of dvel (and vspq)
            ++measured;
            if (automatic) jobs = pool_size(cores, cpu / measured);
            const GatherState s = read_state(ended->dir, a);
            if (s.kind == GatherState::complete) {
                ++done;
            } else {
                ++failed;
                if (s.kind != GatherState::failed)
                    report.lost[ended->dir] = lost_reason(ended->dir, ended->ending);
            }
            if (!report.interrupted) progress.update(done, failed);
            continue;
        }
        nap(50);
    }
    progress.finish();
    return report;
}

}  // namespace vspsurvey

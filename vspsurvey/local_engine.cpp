// The local engine: a bounded pool of `vspsurvey --run-gather` processes.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>

#include "fields/errors.h"
#include "vspsurvey/engines.h"
#include "vspsurvey/spawn.h"

namespace vspsurvey {
namespace {

// Sleeps about `ms` milliseconds (less when a signal arrives).
void nap(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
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
                       int jobs, Progress& progress) {
    EngineReport report;
    std::map<pid_t, std::string> running;  // process (and group) id -> gather directory
    std::size_t next = 0, done = 0, failed = 0;
    const int cores = processors();
    const bool automatic = jobs <= 0;
    if (automatic) jobs = pool_size(cores, 0.0);
    double cpu = 0.0;  // processor seconds of the finished gathers ...
    int measured = 0;  // ... and their number
    progress.update(0, 0);
    while (next < dirs.size() || !running.empty()) {
        if (stop_requested() && !report.interrupted) {
            report.interrupted = true;
            for (const auto& [pid, dir] : running) ::kill(-pid, SIGTERM);
        }
        while (!report.interrupted && next < dirs.size() && running.size() < static_cast<std::size_t>(jobs)) {
            const std::string& dir = dirs[next++];
            const std::vector<std::string> command = gather_command(self, dir, a);
            Launch l;
            l.program = command.front();
            l.args.assign(command.begin() + 1, command.end());
            l.out = l.err = dir + "/" + names::log;  // one file, both streams
            l.own_group = true;
            try {
                running.emplace(start(l), dir);
            } catch (const fields::Error& e) {
                report.lost[dir] = e.what();
                ++failed;
            }
        }
        int ws = 0;
        rusage usage{};
        const pid_t pid = ::wait4(-1, &ws, WNOHANG, &usage);
        if (pid > 0) {
            const auto it = running.find(pid);
            if (it == running.end()) continue;
            const std::string dir = it->second;
            running.erase(it);
            // The run's own time and that of dvel (and vspq), which it waited for.
            cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
            ++measured;
            if (automatic) jobs = pool_size(cores, cpu / measured);
            const GatherState s = read_state(dir, a);
            if (s.kind == GatherState::complete) {
                ++done;
            } else {
                ++failed;
                if (s.kind != GatherState::failed) {
                    const std::string said = last_line(dir + "/" + names::log);
                    report.lost[dir] = "ended without a status (" + describe(ending_of(ws)) + ")" +
                                       (said.empty() ? "" : ": " + said);
                }
            }
            if (!report.interrupted) progress.update(done, failed);
            continue;
        }
        if (pid < 0 && errno == ECHILD) {
            running.clear();
            break;
        }
        nap(50);
    }
    progress.finish();
    return report;
}

}  // namespace vspsurvey

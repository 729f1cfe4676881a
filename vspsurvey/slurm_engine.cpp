// The slurm engine: one job array, task i processing gather i, submitted
// with sbatch and followed with squeue (and sacct for tasks that left no
// status).
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "fields/errors.h"
#include "vspsurvey/engines.h"
#include "vspsurvey/inventory.h"
#include "vspsurvey/programs.h"
#include "vspsurvey/spawn.h"

namespace vspsurvey {
namespace {

// Waits `seconds`, waking early on a stop request.
void wait_seconds(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stop_requested() && std::chrono::steady_clock::now() < until) {
        timespec t{0, 100000000L};
        ::nanosleep(&t, nullptr);
    }
}

// A Slurm command run with its output and error in files of `outdir`.
struct Captured {
    Ending ending;
    std::string out, err;
};

// Runs `program` with `args`, its output and error through temporary files
// of `outdir` named after `tag`, and returns how it ended and what it said.
Captured capture(const std::string& program, const std::vector<std::string>& args, const std::string& outdir,
                 const std::string& tag) {
    Launch l;
    l.program = program;
    l.args = args;
    l.out = outdir + "/.vspsurvey-" + tag + ".out";
    l.err = outdir + "/.vspsurvey-" + tag + ".err";
    Captured c;
    c.ending = run(l);
    std::ostringstream out, err;
    out << std::ifstream(l.out).rdbuf();
    err << std::ifstream(l.err).rdbuf();
    c.out = out.str();
    c.err = err.str();
    ::unlink(l.out.c_str());
    ::unlink(l.err.c_str());
    return c;
}

// Input:  listing squeue's "%i %T" lines for the job.
// Output: whether a task of it is still pending, running or ending.
bool tasks_in_queue(const std::string& listing) {
    static const std::set<std::string> final_states = {"COMPLETED", "FAILED",    "CANCELLED",     "TIMEOUT",
                                                       "NODE_FAIL", "PREEMPTED", "OUT_OF_MEMORY", "BOOT_FAIL",
                                                       "DEADLINE",  "REVOKED",   "SPECIAL_EXIT"};
    std::istringstream lines(listing);
    for (std::string id, state; lines >> id >> state;)
        if (!final_states.count(state)) return true;
    return false;
}

// The absolute path of Slurm command `name` on PATH.
// Notes:  Throws fields::InputError when it is not there.
std::string needed_command(const std::string& name) {
    const std::string path = on_path(name);
    if (path.empty())
        throw fields::InputError("vspsurvey: --engine slurm: " + name +
                                 " not found on PATH (is this a Slurm login node?)");
    return path;
}

}  // namespace

std::string shell_word(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string batch_script(const std::vector<std::string>& dirs, const std::string& self, const Analysis& a) {
    std::string s =
        "#!/bin/sh\n"
        "# vspsurvey job array: array task i processes gather i of the list below in\n"
        "# its own directory and writes the gather's status files there.\n"
        "case \"${SLURM_ARRAY_TASK_ID:-}\" in\n";
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        s += std::to_string(i) + ") exec";
        for (const std::string& w : gather_command(self, dirs[i], a)) s += " " + shell_word(w);
        s += " ;;\n";
    }
    s += "esac\n"
         "echo \"vspsurvey: no gather for array task ${SLURM_ARRAY_TASK_ID:-(none)}\" >&2\n"
         "exit 1\n";
    return s;
}

EngineReport run_slurm(const std::vector<std::string>& dirs, const std::string& outdir,
                       const std::string& self, const Analysis& a, const SlurmOptions& options,
                       Progress& progress) {
    EngineReport report;
    const std::string sbatch = needed_command("sbatch");
    const std::string squeue = needed_command("squeue");
    const std::string sacct = on_path("sacct");
    const std::string scancel = on_path("scancel");

    const std::string script = outdir + "/vspsurvey.sbatch";
    write_text_atomically(script, batch_script(dirs, self, a));
    std::string array = "--array=0-" + std::to_string(dirs.size() - 1);
    if (options.array_limit > 0) array += "%" + std::to_string(options.array_limit);
    std::vector<std::string> args{"--parsable", "--job-name=vspsurvey", array};
    // Slurm reads % and \ in an output name as patterns: the tasks' own
    // messages go to the gathers' files, so such an OUTDIR just loses Slurm's.
    if (outdir.find_first_of("%\\") == std::string::npos)
        args.push_back("--output=" + outdir + "/slurm-%A_%a.out");
    else
        args.push_back("--output=/dev/null");
    if (!options.partition.empty()) args.push_back("--partition=" + options.partition);
    if (!options.account.empty()) args.push_back("--account=" + options.account);
    if (!options.time.empty()) args.push_back("--time=" + options.time);
    args.push_back(script);

    const Captured submitted = capture(sbatch, args, outdir, "sbatch");
    std::string job = submitted.out.substr(0, submitted.out.find_first_of(";\n"));
    const bool numeric = !job.empty() && job.find_first_not_of("0123456789") == std::string::npos;
    if (submitted.ending.status != 0 || !numeric) {
        std::string said = submitted.err.empty() ? submitted.out : submitted.err;
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        throw fields::InputError("vspsurvey: sbatch failed (" + describe(submitted.ending) + ")" +
                                 (said.empty() ? "" : ": " + said));
    }

    std::size_t done = 0, failed = 0;
    while (true) {
        count_states(dirs, a, done, failed);
        progress.update(done, failed);
        if (stop_requested()) {
            report.interrupted = true;
            if (!scancel.empty()) capture(scancel, {job}, outdir, "scancel");
            break;
        }
        const Captured queued =
            capture(squeue, {"--noheader", "--array", "--jobs=" + job, "--format=%i %T"}, outdir, "squeue");
        // squeue names a job that has left the queue as invalid, or lists
        // nothing for it, or only tasks in a final state; any other failure
        // (the controller busy) is retried.
        if (queued.ending.status != 0 && queued.err.find("Invalid job id") == std::string::npos) {
            wait_seconds(options.poll_seconds);
            continue;
        }
        if (!tasks_in_queue(queued.out)) break;
        wait_seconds(options.poll_seconds);
    }
    progress.finish();

    // Tasks that wrote no status: how Slurm saw them end.
    std::map<std::string, std::string> states;
    if (!sacct.empty()) {
        const Captured acct = capture(
            sacct,
            {"--noheader", "--parsable2", "--allocations", "--jobs=" + job, "--format=JobID,State,ExitCode"},
            outdir, "sacct");
        std::istringstream lines(acct.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t bar = line.find('|');
            const std::size_t bar2 = bar == std::string::npos ? bar : line.find('|', bar + 1);
            if (bar2 != std::string::npos)
                states[line.substr(0, bar)] =
                    line.substr(bar + 1, bar2 - bar - 1) + ", exit code " + line.substr(bar2 + 1);
        }
    }
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (read_state(dirs[i], a).kind != GatherState::pending) continue;
        const auto it = states.find(job + "_" + std::to_string(i));
        report.lost[dirs[i]] = "Slurm task " + job + "_" + std::to_string(i) + " ended without a status" +
                               (it != states.end() ? " (sacct: " + it->second + ")" : "");
    }
    return report;
}

}  // namespace vspsurvey

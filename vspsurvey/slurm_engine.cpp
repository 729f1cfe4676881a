// The slurm engine: job arrays, task t of the array starting at gather
// `first` processing gather first + t, submitted with sbatch and followed
// with squeue (and sacct for tasks that left no status). One array holds
// every gather unless the cluster's MaxArraySize is smaller.
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// Input:  config the output of `scontrol show config`.
// Output: its MaxArraySize (at least 1), or 1001, Slurm's default, when it
//         does not say.
std::size_t max_array_size(const std::string& config) {
    std::istringstream lines(config);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("MaxArraySize", 0) != 0) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) break;
        std::istringstream value(line.substr(eq + 1));
        long long n = 0;
        if (!(value >> n)) break;
        return static_cast<std::size_t>(std::max(1LL, n));
    }
    return 1001;
}

// Input:  words. Output: them joined by commas.
std::string comma_list(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : ",") + w;
    return s;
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
    const std::string n = std::to_string(dirs.size());
    std::string s =
        "#!/bin/sh\n"
        "# vspsurvey job arrays: array task t of the array submitted with arguments\n"
        "# FIRST and EACH (0 and 1 when not given) runs gathers FIRST + t EACH to\n"
        "# FIRST + t EACH + EACH - 1 of the list below (those the list holds) at the\n"
        "# same time, each in its own directory, where it writes its status files.\n"
        "first=${1:-0}\n"
        "each=${2:-1}\n"
        "task=${SLURM_ARRAY_TASK_ID:-}\n"
        "# Numbers, without leading zeros (which sh would read as octal).\n"
        "case \"$first/$each/$task\" in\n"
        "  *[!0-9/]* | /* | *//* | */ | */0*/* | 0[0-9]*/* | */0[0-9]*)\n"
        "    echo \"vspsurvey: no gather for array task ${task:-(none)}\" >&2; exit 1 ;;\n"
        "esac\n"
        "gather() {\n"
        "  case $1 in\n";
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        s += "  " + std::to_string(i) + ")";
        for (const std::string& w : gather_command(self, dirs[i], a)) s += " " + shell_word(w);
        s += " ;;\n";
    }
    s += "  esac\n"
         "}\n"
         "k=$((first + task * each))\n"
         "if [ \"$k\" -ge " +
         n +
         " ]; then\n"
         "  echo \"vspsurvey: no gather for array task $task\" >&2; exit 1\n"
         "fi\n"
         "pids=\n"
         "j=0\n"
         "while [ \"$j\" -lt \"$each\" ] && [ $((k + j)) -lt " +
         n +
         " ]; do\n"
         "  gather $((k + j)) &\n"
         "  pids=\"$pids $!\"\n"
         "  j=$((j + 1))\n"
         "done\n"
         "status=0\n"
         "for pid in $pids; do wait \"$pid\" || status=$?; done\n"
         "exit $status\n";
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
    const std::string scontrol = on_path("scontrol");

    const std::string script = outdir + "/vspsurvey.sbatch";
    write_text_atomically(script, batch_script(dirs, self, a));
    // Arrays of at most MaxArraySize tasks (indices 0 to MaxArraySize - 1).
    std::size_t chunk = 1001;
    if (!scontrol.empty()) {
        const Captured config = capture(scontrol, {"show", "config"}, outdir, "scontrol");
        if (config.ending.status == 0) chunk = max_array_size(config.out);
    }
    std::vector<std::string> jobs;
    const auto cancel_all = [&] {
        if (!scancel.empty() && !jobs.empty()) capture(scancel, jobs, outdir, "scancel");
    };
    // The options every array is submitted with.
    std::vector<std::string> common{"--parsable", "--job-name=vspsurvey"};
    // Slurm reads % and \ in an output name as patterns: the tasks' own
    // messages go to the gathers' files, so such an OUTDIR just loses Slurm's.
    if (outdir.find_first_of("%\\") == std::string::npos)
        common.push_back("--output=" + outdir + "/slurm-%A_%a.out");
    else
        common.push_back("--output=/dev/null");
    if (!options.partition.empty()) common.push_back("--partition=" + options.partition);
    if (!options.account.empty()) common.push_back("--account=" + options.account);
    if (!options.time.empty()) common.push_back("--time=" + options.time);
    // Gathers of one array: its tasks, each running `each` gathers.
    const std::size_t each = static_cast<std::size_t>(std::max(1, options.gathers_per_task));
    const std::size_t span = chunk * each;
    for (std::size_t first = 0; first < dirs.size(); first += span) {
        const std::size_t count = std::min(span, dirs.size() - first);
        const std::size_t tasks = (count + each - 1) / each;
        std::string array = "--array=0-" + std::to_string(tasks - 1);
        if (options.array_limit > 0) array += "%" + std::to_string(options.array_limit);
        std::vector<std::string> args = common;
        args.push_back(array);
        // With a limit of tasks at once, each array waits for the one before:
        // the limit holds for the whole survey, not for each array.
        if (options.array_limit > 0 && !jobs.empty()) args.push_back("--dependency=afterany:" + jobs.back());
        args.push_back(script);
        args.push_back(std::to_string(first));
        args.push_back(std::to_string(each));

        const Captured submitted = capture(sbatch, args, outdir, "sbatch");
        std::string job = submitted.out.substr(0, submitted.out.find_first_of(";\n"));
        const bool numeric = !job.empty() && job.find_first_not_of("0123456789") == std::string::npos;
        if (submitted.ending.status != 0 || !numeric) {
            std::string said = submitted.err.empty() ? submitted.out : submitted.err;
            while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
            const std::string which = jobs.empty() ? ""
                                                   : " on the array of gathers " + std::to_string(first + 1) +
                                                         " to " + std::to_string(first + count) + " of " +
                                                         std::to_string(dirs.size()) + " (job arrays " +
                                                         comma_list(jobs) + " of the earlier ones cancelled)";
            cancel_all();
            throw fields::InputError("vspsurvey: sbatch failed" + which + " (" + describe(submitted.ending) +
                                     ")" + (said.empty() ? "" : ": " + said));
        }
        jobs.push_back(job);
    }
    const std::string job_list = comma_list(jobs);

    std::size_t done = 0, failed = 0;
    std::size_t left = 0;  // jobs[0..left) have left the queue
    while (true) {
        count_states(dirs, a, done, failed);
        progress.update(done, failed);
        if (stop_requested()) {
            report.interrupted = true;
            cancel_all();
            break;
        }
        // Each job asked about on its own, the first still queued ending
        // the round: squeue names a job that has left the queue as invalid,
        // or lists nothing for it, or only tasks in a final state; any other
        // failure (the controller busy) is retried.
        bool queued = false;
        while (left < jobs.size() && !queued) {
            const Captured listed =
                capture(squeue, {"--noheader", "--array", "--jobs=" + jobs[left], "--format=%i %T"}, outdir,
                        "squeue");
            if (listed.ending.status != 0 && listed.err.find("Invalid job id") == std::string::npos)
                queued = true;
            else if (tasks_in_queue(listed.out))
                queued = true;
            else
                ++left;
        }
        if (!queued) break;
        wait_seconds(options.poll_seconds);
    }
    progress.finish();

    // Tasks that wrote no status: how Slurm saw them end.
    std::map<std::string, std::string> states;
    if (!sacct.empty()) {
        const Captured acct = capture(sacct,
                                      {"--noheader", "--parsable2", "--allocations", "--jobs=" + job_list,
                                       "--format=JobID,State,ExitCode"},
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
        const std::string task = jobs[i / span] + "_" + std::to_string(i % span / each);
        const auto it = states.find(task);
        report.lost[dirs[i]] = "Slurm task " + task + " ended without a status" +
                               (it != states.end() ? " (sacct: " + it->second + ")" : "");
    }
    return report;
}

}  // namespace vspsurvey

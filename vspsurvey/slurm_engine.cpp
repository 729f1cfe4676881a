// The slurm engine: job arrays, task t of the array starting at gather
// `first` processing gathers first + t EACH on (EACH the gathers per task),
// submitted with sbatch and followed with squeue (and sacct for tasks that
// left no status). One array holds every task unless the cluster's
// MaxArraySize is smaller; then there are several.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "common/atomic_file.h"
#include "common/process.h"
#include "fields/errors.h"
#include "vspsurvey/engines.h"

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

// Runs the Slurm command `program` with `args`, in a process group of its
// own (a Ctrl-C to this program's group does not reach it) and at most
// kSlurmCommandSeconds. Output: how it ended, its output and error.
common::Ending slurm_command(const std::string& program, const std::vector<std::string>& args) {
    common::Launch l;
    l.program = program;
    l.args = args;
    l.capture_out = true;
    l.capture_err = true;
    l.own_group = true;
    l.time_limit = std::chrono::seconds(kSlurmCommandSeconds);
    return common::run(l);
}

// Input:  e a command's ending. Output: "(exit status 1): its last line of
//         error (else of output)", or only the first part when it said
//         nothing.
std::string failure_text(const common::Ending& e) {
    std::string said = common::last_line(e.err);
    if (said.empty()) said = common::last_line(e.out);
    return "(" + common::describe(e) + ")" + (said.empty() ? "" : ": " + said);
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
    const std::string path = common::on_path(name);
    if (path.empty())
        throw fields::InputError("vspsurvey: --engine slurm: " + name +
                                 " not found on PATH (is this a Slurm login node?)");
    return path;
}

// The Slurm commands the engine runs: sbatch and squeue needed, the others
// used when there (empty when not).
struct SlurmCommands {
    std::string sbatch = needed_command("sbatch");
    std::string squeue = needed_command("squeue");
    std::string sacct = common::on_path("sacct");
    std::string scancel = common::on_path("scancel");
    std::string scontrol = common::on_path("scontrol");
};

// How the gathers are laid out in arrays: each task runs `each` gathers,
// an array holds at most `span` gathers (MaxArraySize tasks).
struct Layout {
    std::size_t each = 1;
    std::size_t span = 1;
    // The Slurm task ("JOB_TASK") that ran gather i of arrays `jobs`.
    std::string task_of(const std::vector<std::string>& jobs, std::size_t i) const {
        return jobs[i / span] + "_" + std::to_string(i % span / each);
    }
};

// Input:  commands, options. Output: the layout of the arrays, from the
//         cluster's MaxArraySize (1001 when scontrol cannot tell).
Layout array_layout(const SlurmCommands& commands, const SlurmOptions& options) {
    std::size_t tasks = 1001;
    if (!commands.scontrol.empty()) {
        const common::Ending config = slurm_command(commands.scontrol, {"show", "config"});
        if (config.status == 0) tasks = max_array_size(config.out);
    }
    Layout l;
    l.each = static_cast<std::size_t>(std::max(1, options.gathers_per_task));
    l.span = tasks * l.each;
    return l;
}

// Input:  outdir, options. Output: the sbatch options every array shares.
std::vector<std::string> shared_sbatch_options(const std::string& outdir, const SlurmOptions& options) {
    std::vector<std::string> shared{"--parsable", "--job-name=vspsurvey"};
    // Slurm reads % and \ in an output name as patterns: the tasks' own
    // messages go to the gathers' files, so such an OUTDIR just loses Slurm's.
    if (outdir.find_first_of("%\\") == std::string::npos)
        shared.push_back("--output=" + outdir + "/slurm-%A_%a.out");
    else
        shared.push_back("--output=/dev/null");
    if (!options.partition.empty()) shared.push_back("--partition=" + options.partition);
    if (!options.account.empty()) shared.push_back("--account=" + options.account);
    if (!options.time.empty()) shared.push_back("--time=" + options.time);
    return shared;
}

// The job arrays submitted so far.
class Submission {
public:
    explicit Submission(const SlurmCommands& commands) : commands_(commands) {}

    const std::vector<std::string>& jobs() const { return jobs_; }

    // submit: the arrays of `total` gathers in `layout`, the script
    // arguments FIRST and EACH telling each array its gathers.
    // Notes:  Throws fields::InputError when sbatch fails, after
    //         cancelling the arrays already submitted.
    void submit(const std::string& script, std::size_t total, const Layout& layout,
                const std::vector<std::string>& shared, const SlurmOptions& options) {
        for (std::size_t first = 0; first < total; first += layout.span) {
            const std::size_t count = std::min(layout.span, total - first);
            const std::size_t tasks = (count + layout.each - 1) / layout.each;
            std::string array = "--array=0-" + std::to_string(tasks - 1);
            if (options.array_limit > 0) array += "%" + std::to_string(options.array_limit);
            std::vector<std::string> args = shared;
            args.push_back(array);
            // With a limit of tasks at once, each array waits for the one
            // before: the limit holds for the whole survey, not for each array.
            if (options.array_limit > 0 && !jobs_.empty())
                args.push_back("--dependency=afterany:" + jobs_.back());
            args.insert(args.end(), {script, std::to_string(first), std::to_string(layout.each)});
            const common::Ending submitted = slurm_command(commands_.sbatch, args);
            const std::string job = submitted.out.substr(0, submitted.out.find_first_of(";\n"));
            const bool numeric = !job.empty() && job.find_first_not_of("0123456789") == std::string::npos;
            if (submitted.status == 0 && numeric) {
                jobs_.push_back(job);
                continue;
            }
            const std::string earlier = comma_list(jobs_);
            const std::string not_cancelled = cancel();
            const std::string which =
                jobs_.empty() ? ""
                              : " on the array of gathers " + std::to_string(first + 1) + " to " +
                                    std::to_string(first + count) + " of " + std::to_string(total) +
                                    (not_cancelled.empty()
                                         ? " (job arrays " + earlier + " of the earlier ones cancelled)"
                                         : "");
            throw fields::InputError("vspsurvey: sbatch failed" + which + " " + failure_text(submitted) +
                                     (not_cancelled.empty() ? "" : "; " + not_cancelled));
        }
    }

    // cancel: scancel on every array submitted, tried kCancelTries times
    // (a busy controller may refuse it once). Output: empty when done (or
    // nothing to cancel), else why not, naming the arrays left and the
    // command that cancels them: jobs left queued would run later and write
    // into OUTDIR.
    std::string cancel() {
        if (jobs_.empty()) return {};
        std::string command = "scancel";
        for (const std::string& job : jobs_) command += " " + job;
        const std::string left = "job arrays " + comma_list(jobs_) +
                                 " may still be queued: cancel them with '" + command +
                                 "' before they run into the output directory";
        if (commands_.scancel.empty()) return "scancel not found on PATH; " + left;
        common::Ending e;
        for (int attempt = 1; attempt <= kCancelTries; ++attempt) {
            e = slurm_command(commands_.scancel, jobs_);
            if (e.status == 0 && !e.timed_out) return {};
            if (attempt < kCancelTries) std::this_thread::sleep_for(std::chrono::seconds(attempt));
        }
        return "scancel failed " + std::to_string(kCancelTries) + " times " + failure_text(e) + "; " + left;
    }

    // left_queue: whether every array has left the queue (asking about each
    // on its own from the first still queued on): squeue names a job that
    // has left as invalid, or lists nothing for it, or only tasks in a
    // final state; any other failure (the controller busy) is retried.
    bool left_queue() {
        while (left_ < jobs_.size()) {
            const common::Ending listed = slurm_command(
                commands_.squeue, {"--noheader", "--array", "--jobs=" + jobs_[left_], "--format=%i %T"});
            const bool gone = listed.status == 0 ? !tasks_in_queue(listed.out)
                                                 : listed.err.find("Invalid job id") != std::string::npos;
            if (!gone) return false;
            ++left_;
        }
        return true;
    }

private:
    const SlurmCommands& commands_;
    std::vector<std::string> jobs_;
    std::size_t left_ = 0;  // jobs_[0..left_) have left the queue
};

// follow: the progress of the gathers in `dirs` until the arrays have left
// the queue, or until a stop request (then cancelled: what scancel said
// when it failed goes to the report).
void follow(Submission& submission, const std::vector<std::string>& dirs, const Analysis& a,
            const SlurmOptions& options, Progress& progress, EngineReport& report) {
    std::size_t done = 0, failed = 0;
    while (true) {
        count_states(dirs, a, done, failed);
        // The cluster's processor time is not seen from here: the pace is
        // the wall time of the frequencies done, those of the gathers
        // under way counted from their dvel.out.
        std::vector<Running> running;
        if (done + failed < dirs.size())
            for (const std::string& d : dirs) {
                if (read_state(d, a).kind != GatherState::pending) continue;
                std::ifstream in(d + "/dvel.out", std::ios::binary);
                if (!in) continue;
                const std::string text((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                running.push_back({0.0, frequencies_done(text)});
            }
        progress.update(done, failed, 0.0, running, true);
        if (stop_requested()) {
            report.interrupted = true;
            if (const std::string why = submission.cancel(); !why.empty()) report.warnings.push_back(why);
            break;
        }
        if (submission.left_queue()) break;
        wait_seconds(options.poll_seconds);
    }
    progress.finish();
}

// Input:  commands; jobs the arrays. Output: sacct's "STATE, exit code
//         E" of each task ("JOB_TASK"); none when sacct is missing or fails.
std::map<std::string, std::string> task_states(const SlurmCommands& commands,
                                               const std::vector<std::string>& jobs) {
    std::map<std::string, std::string> states;
    if (commands.sacct.empty()) return states;
    const common::Ending acct =
        slurm_command(commands.sacct, {"--noheader", "--parsable2", "--allocations",
                                       "--jobs=" + comma_list(jobs), "--format=JobID,State,ExitCode"});
    std::istringstream lines(acct.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t bar = line.find('|');
        const std::size_t bar2 = bar == std::string::npos ? bar : line.find('|', bar + 1);
        if (bar2 != std::string::npos)
            states[line.substr(0, bar)] =
                line.substr(bar + 1, bar2 - bar - 1) + ", exit code " + line.substr(bar2 + 1);
    }
    return states;
}

// report_lost: the gathers that wrote no status, each with its task and
// how sacct saw it end.
void report_lost(const std::vector<std::string>& dirs, const Analysis& a, const Layout& layout,
                 const std::vector<std::string>& jobs, const std::map<std::string, std::string>& states,
                 EngineReport& report) {
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (read_state(dirs[i], a).kind != GatherState::pending) continue;
        const std::string task = layout.task_of(jobs, i);
        const auto it = states.find(task);
        report.lost[dirs[i]] = "Slurm task " + task + " ended without a status" +
                               (it != states.end() ? " (sacct: " + it->second + ")" : "");
    }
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
    const SlurmCommands commands;
    const std::string script = outdir + "/vspsurvey.sbatch";
    common::write_file(script, batch_script(dirs, self, a));
    const Layout layout = array_layout(commands, options);
    Submission submission(commands);
    submission.submit(script, dirs.size(), layout, shared_sbatch_options(outdir, options), options);
    follow(submission, dirs, a, options, progress, report);
    if (!report.interrupted)
        report_lost(dirs, a, layout, submission.jobs(), task_states(commands, submission.jobs()), report);
    return report;
}

}  // namespace vspsurvey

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
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "common/atomic_file.h"
#include "common/process.h"
#include "fields/errors.h"
#include "vspsurvey/counted.h"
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

// Input:  e a command's ending; with_out whether its output may stand for
//         its message. Output: "(exit status 1): its last line of error
//         (else of output)", or only the first part when it said nothing.
std::string failure_text(const common::Ending& e, bool with_out = true) {
    std::string said = common::last_line(e.err);
    if (said.empty() && with_out) said = common::last_line(e.out);
    return "(" + common::describe(e) + ")" + (said.empty() ? "" : ": " + said);
}

// Input:  line a line of squeue's "%i %T" listing of a job.
// Output: whether it shows a task still pending, running or ending.
bool task_in_queue(std::string_view line) {
    static const std::set<std::string, std::less<>> final_states = {
        "COMPLETED",     "FAILED",    "CANCELLED", "TIMEOUT", "NODE_FAIL",   "PREEMPTED",
        "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE",  "REVOKED", "SPECIAL_EXIT"};
    const std::size_t id_end = line.find_first_of(" \t");
    if (id_end == std::string_view::npos) return false;
    const std::size_t from = line.find_first_not_of(" \t", id_end);
    if (from == std::string_view::npos) return false;
    const std::string_view state = line.substr(from, line.find_first_of(" \t\r", from) - from);
    return final_states.find(state) == final_states.end();
}

// Input:  line a line of `scontrol show config`.
// Output: the MaxArraySize it sets (at least 1), nullopt when it sets none.
std::optional<std::size_t> max_array_size(std::string_view line) {
    if (line.rfind("MaxArraySize", 0) != 0) return std::nullopt;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::istringstream value{std::string(line.substr(eq + 1))};
    long long n = 0;
    if (!(value >> n)) return std::nullopt;
    return static_cast<std::size_t>(std::max(1LL, n));
}

// Input:  out what sbatch printed. Output: the job id it names: the first
//         word of a line of --parsable's "JOB" or "JOB;CLUSTER", or the
//         number of "Submitted batch job JOB"; empty when it names none.
std::string job_id(const std::string& out) {
    std::istringstream lines(out);
    const auto number = [](const std::string& w) {
        return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::string submitted = "Submitted batch job ";
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string job = line.substr(0, line.find(';'));
        if (line.rfind(submitted, 0) == 0) job = line.substr(submitted.size());
        if (const std::size_t end = job.find_first_of(" ;"); end != std::string::npos) job.resize(end);
        if (number(job)) return job;
    }
    return {};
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
// used when there (empty when not); each stopped after `seconds`.
struct SlurmCommands {
    std::string sbatch = needed_command("sbatch");
    std::string squeue = needed_command("squeue");
    std::string sacct = common::on_path("sacct");
    std::string scancel = common::on_path("scancel");
    std::string scontrol = common::on_path("scontrol");
    int seconds = kSlurmCommandSeconds;

    // run: `program` with `args`, in a process group of its own (a Ctrl-C
    // to this program's group does not reach it) and for at most `seconds`.
    // Output: how it ended, its output (its start) and error.
    common::Ending run(const std::string& program, const std::vector<std::string>& args) const {
        common::Launch l = launch(program, args);
        l.capture_out = true;
        return common::run(l);
    }
    // run_lines: as run, its output handed to `line` line by line instead
    // (a listing of any length, never held whole).
    common::Ending run_lines(const std::string& program, const std::vector<std::string>& args,
                             const std::function<void(std::string_view)>& line) const {
        return common::run_lines(launch(program, args), line);
    }

private:
    common::Launch launch(const std::string& program, const std::vector<std::string>& args) const {
        common::Launch l;
        l.program = program;
        l.args = args;
        l.capture_err = true;
        l.own_group = true;
        l.time_limit = std::chrono::seconds(seconds);
        return l;
    }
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
    std::optional<std::size_t> said;
    if (!commands.scontrol.empty()) {
        const common::Ending config =
            commands.run_lines(commands.scontrol, {"show", "config"}, [&said](std::string_view line) {
                if (!said) said = max_array_size(line);
            });
        if (config.status != 0 || config.timed_out) said.reset();
    }
    const std::size_t tasks = said.value_or(1001);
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
            const common::Ending submitted = commands_.run(commands_.sbatch, args);
            const std::string job = job_id(submitted.out);
            if (submitted.status == 0 && !submitted.timed_out && !job.empty()) {
                jobs_.push_back(job);
                continue;
            }
            const bool earlier = !jobs_.empty();
            const std::string earlier_jobs = comma_list(jobs_);
            // A job id printed before sbatch failed or was stopped is a job
            // the controller took: left queued, it would run into OUTDIR
            // after this run has reported the survey not submitted.
            if (!job.empty()) jobs_.push_back(job);
            const std::string not_cancelled = cancel();
            std::string which;
            if (earlier)
                which = " on the array of gathers " + std::to_string(first + 1) + " to " +
                        std::to_string(first + count) + " of " + std::to_string(total) +
                        (not_cancelled.empty()
                             ? " (job arrays " + earlier_jobs + " of the earlier ones cancelled)"
                             : "");
            const std::string its_job =
                job.empty() ? ""
                            : " after submitting job " + job + (not_cancelled.empty() ? " (cancelled)" : "");
            throw fields::InputError("vspsurvey: sbatch failed" + which + " " +
                                     failure_text(submitted, job.empty()) + its_job +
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
            e = commands_.run(commands_.scancel, jobs_);
            if (e.status == 0 && !e.timed_out) return {};
            if (attempt < kCancelTries) std::this_thread::sleep_for(std::chrono::seconds(attempt));
        }
        return "scancel failed " + counted(kCancelTries, "time") + " " + failure_text(e) + "; " + left;
    }

    // How the arrays stand in the queue.
    enum class Queue { left, queued, unreadable };

    // queue: whether every array has left the queue (asking about each on
    // its own from the first still queued on): squeue names a job that has
    // left as invalid, or lists nothing for it, or only tasks in a final
    // state. Any other failure is unreadable (the controller busy, or
    // down), squeue's ending kept for queue_failure().
    Queue queue() {
        while (left_ < jobs_.size()) {
            bool queued = false;
            const common::Ending listed = commands_.run_lines(
                commands_.squeue, {"--noheader", "--array", "--jobs=" + jobs_[left_], "--format=%i %T"},
                [&queued](std::string_view line) { queued = queued || task_in_queue(line); });
            if (listed.status != 0 || listed.timed_out) {
                if (listed.err.find("Invalid job id") != std::string::npos && !listed.timed_out) {
                    ++left_;
                    continue;
                }
                failure_ = listed;
                return Queue::unreadable;
            }
            if (queued) return Queue::queued;
            ++left_;
        }
        return Queue::left;
    }
    // The ending of squeue's last failure.
    const common::Ending& queue_failure() const { return failure_; }

private:
    const SlurmCommands& commands_;
    std::vector<std::string> jobs_;
    std::size_t left_ = 0;  // jobs_[0..left_) have left the queue
    common::Ending failure_;
};

// Follows squeue's failures in a row: shows them once they are more than
// one busy moment, and tells when the queue is given up.
class QueueFailures {
public:
    QueueFailures(const SlurmOptions& options, Progress& progress) : options_(options), progress_(progress) {}

    void answered() { failures_ = 0; }

    // failed: one more failure, `e` squeue's ending. Output: empty while the
    // run goes on following the queue, else the message it ends with.
    std::string failed(const common::Ending& e) {
        const auto now = std::chrono::steady_clock::now();
        if (failures_++ == 0) since_ = now;
        const double seconds = std::chrono::duration<double>(now - since_).count();
        const std::string what = failure_text(e);
        if (seconds >= options_.queue_failure_seconds)
            return "squeue failed at every try for " + duration_text(seconds) + " " + what +
                   ": the queue cannot be followed";
        if (failures_ >= kQueueFailuresShown &&
            (failures_ == kQueueFailuresShown ||
             now - shown_ >= std::chrono::seconds(kQueueFailureNoteSeconds))) {
            shown_ = now;
            progress_.note("vspsurvey: squeue has failed " + counted(failures_, "time") + " in a row, for " +
                           duration_text(seconds) + " " + what + "; trying again until it has failed for " +
                           duration_text(options_.queue_failure_seconds));
        }
        return {};
    }

private:
    const SlurmOptions& options_;
    Progress& progress_;
    int failures_ = 0;
    std::chrono::steady_clock::time_point since_{}, shown_{};
};

// follow: the progress of the gathers in `dirs` until the arrays have left
// the queue or every gather has its status file, or until a stop request
// (then cancelled: what scancel said when it failed goes to the report).
// Notes:  Throws fields::InputError, the arrays cancelled first, when squeue
//         has failed at every poll for options.queue_failure_seconds.
void follow(Submission& submission, const std::vector<std::string>& dirs, const Analysis& a,
            const SlurmOptions& options, Progress& progress, EngineReport& report) {
    QueueFailures failures(options, progress);
    // The cluster's clocks and processors are not seen from here: a gather
    // is seen running from the poll that first finds its dvel.out (the
    // split removed an earlier run's) until the poll that finds its status,
    // and the slots are the most gathers seen running at once.
    std::map<std::string, std::chrono::steady_clock::time_point> seen_running;
    std::set<std::string, std::less<>> timed;  // finished gathers whose time is taken
    std::size_t most_running = 1;
    auto last_poll = std::chrono::steady_clock::now();
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        std::size_t done = 0, failed = 0;
        std::vector<Running> running;
        for (const std::string& d : dirs) {
            const GatherState s = read_state(d, a);
            if (s.kind != GatherState::pending) {
                if (s.kind == GatherState::complete)
                    ++done;
                else
                    ++failed;
                if (timed.insert(d).second) {
                    // A gather that ran between two polls took at most the time between them.
                    const auto it = seen_running.find(d);
                    progress.took(std::chrono::duration<double>(
                                      now - (it == seen_running.end() ? last_poll : it->second))
                                      .count());
                }
                continue;
            }
            std::ifstream in(d + "/dvel.out", std::ios::binary);
            if (!in) continue;
            const auto since = seen_running.emplace(d, now).first->second;
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            running.push_back({std::chrono::duration<double>(now - since).count(), frequencies_done(text)});
        }
        last_poll = now;
        most_running = std::max(most_running, running.size());
        progress.set_slots(static_cast<int>(most_running));
        progress.update(done, failed, running);
        if (stop_requested()) {
            report.interrupted = true;
            if (const std::string why = submission.cancel(); !why.empty()) report.warnings.push_back(why);
            break;
        }
        // The gathers' status files say all the run needs: their tasks
        // ending in the queue adds nothing, and squeue is not asked.
        if (done + failed == dirs.size()) break;
        const Submission::Queue queue = submission.queue();
        if (queue == Submission::Queue::left) break;
        if (queue == Submission::Queue::unreadable) {
            if (const std::string why = failures.failed(submission.queue_failure()); !why.empty()) {
                progress.finish();
                const std::string not_cancelled = submission.cancel();
                throw fields::InputError(
                    "vspsurvey: " + why + "; " +
                    (not_cancelled.empty() ? "job arrays " + comma_list(submission.jobs()) + " cancelled"
                                           : not_cancelled) +
                    "; the gathers complete stay complete, the same command runs the others");
            }
        } else {
            failures.answered();
        }
        wait_seconds(options.poll_seconds);
    }
    progress.finish();
}

// Input:  commands; jobs the arrays; tasks those asked about ("JOB_TASK").
// Output: sacct's "STATE, exit code E" of each of `tasks` it lists; none
//         when sacct is missing or fails. Only those tasks are kept, however
//         long sacct's listing.
std::map<std::string, std::string> task_states(const SlurmCommands& commands,
                                               const std::vector<std::string>& jobs,
                                               const std::set<std::string, std::less<>>& tasks) {
    std::map<std::string, std::string> states;
    if (commands.sacct.empty() || tasks.empty()) return states;
    commands.run_lines(commands.sacct,
                       {"--noheader", "--parsable2", "--allocations", "--jobs=" + comma_list(jobs),
                        "--format=JobID,State,ExitCode"},
                       [&](std::string_view line) {
                           const std::size_t bar = line.find('|');
                           const std::size_t bar2 =
                               bar == std::string_view::npos ? bar : line.find('|', bar + 1);
                           if (bar2 == std::string_view::npos) return;
                           const auto task = tasks.find(line.substr(0, bar));
                           if (task == tasks.end()) return;
                           states[*task] = std::string(line.substr(bar + 1, bar2 - bar - 1)) +
                                           ", exit code " + std::string(line.substr(bar2 + 1));
                       });
    return states;
}

// report_lost: the gathers that wrote no status, each with its task and
// how sacct saw it end.
void report_lost(const std::vector<std::string>& dirs, const Analysis& a, const Layout& layout,
                 const SlurmCommands& commands, const std::vector<std::string>& jobs, EngineReport& report) {
    std::vector<std::size_t> lost;
    std::set<std::string, std::less<>> tasks;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (read_state(dirs[i], a).kind != GatherState::pending) continue;
        lost.push_back(i);
        tasks.insert(layout.task_of(jobs, i));
    }
    const std::map<std::string, std::string> states = task_states(commands, jobs, tasks);
    for (const std::size_t i : lost) {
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
    SlurmCommands commands;
    commands.seconds = options.command_seconds;
    const std::string script = outdir + "/vspsurvey.sbatch";
    common::write_file(script, batch_script(dirs, self, a));
    const Layout layout = array_layout(commands, options);
    Submission submission(commands);
    submission.submit(script, dirs.size(), layout, shared_sbatch_options(outdir, options), options);
    follow(submission, dirs, a, options, progress, report);
    if (!report.interrupted) report_lost(dirs, a, layout, commands, submission.jobs(), report);
    return report;
}

}  // namespace vspsurvey

// The two engines that run the gathers of a survey: `local`, a bounded pool
// of processes on this machine, and `slurm`, job arrays on a Slurm cluster
// (one, or several when the gathers outnumber the cluster's MaxArraySize).
// Both run gather_command for each gather; the gathers' own status files
// then tell how each went.
#pragma once

#include <chrono>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vspsurvey/gather_run.h"

namespace vspsurvey {

// What an engine learnt beyond the gathers' status files.
struct EngineReport {
    bool interrupted = false;  // stopped by SIGINT, SIGTERM or SIGHUP
    // Gathers whose run ended without a status file: why, as far as known
    // (by directory).
    std::map<std::string, std::string> lost;
    // What the user must know besides (a cancel that failed ...), one
    // message each.
    std::vector<std::string> warnings;
};

// install_stop_handlers: SIGINT, SIGTERM and SIGHUP only note a stop
// request from now on (stop_requested()); the engines then end their runs cleanly.
void install_stop_handlers();
bool stop_requested();

// What the estimate of the time left is made from: the wall time of whole
// gathers, all of a gather's run (dvel's frequencies, its plots and closing
// pauses, and vspq), as far as it is known: of the gathers finished, and of
// the running ones so far.
struct Pace {
    std::vector<double> finished;  // wall seconds each finished gather took
    std::vector<double> running;   // wall seconds each running gather has run so far
    std::size_t waiting = 0;       // gathers not started yet
    int slots = 1;                 // gathers run at once
};

// seconds_left: the time until the last gather of a run at this pace ends.
// Output: nullopt while gathers remain and none has finished (nothing
//         tells yet how long a gather takes); else, with d the mean of the
//         finished gathers' times, each running gather ends after
//         max(d - its time so far, 0) and the waiting ones take d each, in
//         turn on the slot that is free first:
//           free times t_1 <= ... <= t_S (the running gathers' ends, 0 for
//           a slot without one; S = max(slots, running)),
//           slot i takes n_i = floor(W / S) + (i <= W mod S) of the W
//           waiting gathers, left = max_i (t_i + n_i d).
std::optional<double> seconds_left(const Pace& pace);

// duration_text: a duration as "1h02m", "3m05s", "12s".
std::string duration_text(double seconds);

// frequencies_done: the frequencies a dvel run has finished, counted from
// its console output `dvel_out` (a "Freq=" line each).
int frequencies_done(const std::string& dvel_out);

// A running gather as an engine sees it.
struct Running {
    double seconds = 0.0;  // wall time since it started
    int frequencies = 0;   // frequencies its dvel has finished
};

// What the progress line says of the time left while no gather has ended.
extern const char* const kTimeLeftUnknown;

// The progress line on standard error: done, failed, remaining, what the
// running gathers have done, and the time left (seconds_left; until a
// gather has ended, kTimeLeftUnknown). On a terminal the line is rewritten
// in place; elsewhere a line is written at each change of the counts, and
// at most every 30 s besides.
class Progress {
public:
    // total gathers, of `frequencies` each.
    Progress(std::ostream& out, bool terminal, std::size_t total, int frequencies = 0);
    // set_slots: gathers run at once from now on.
    void set_slots(int slots);
    // took: a gather has finished, after `seconds` of wall time.
    void took(double seconds);
    // update: the counts now and how the running gathers stand.
    void update(std::size_t done, std::size_t failed, const std::vector<Running>& running = {});
    // note: a message line (what the user must know while the run goes on),
    // the progress line written again after it at the next update.
    void note(const std::string& line);
    // finish: ends the line on a terminal.
    void finish();

private:
    std::ostream& out_;
    bool terminal_;
    std::size_t total_;
    int frequencies_;
    int slots_ = 1;
    std::vector<double> took_;  // wall seconds of each finished gather
    std::size_t shown_ = static_cast<std::size_t>(-1);
    std::string shown_text_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point written_ = start_;
};

// processors: the processors this process may use.
int processors();

// Seconds a dvel run spends in its closing pauses, using no processor.
constexpr double kPauseSeconds = 8.0;

// pool_size: gathers run at once by the local engine when --jobs is not
// given, for `cores` processors and a mean processor time of
// `cpu_seconds` per gather measured so far (0: none measured yet).
// Output: enough runs that, while each sleeps kPauseSeconds after
//         computing, the others keep every core busy:
//         cores x (cpu + pause) / cpu, at least 8 per core (the start, for
//         gathers of a second or more) and at most 32 per core (bounding the
//         memory of the runs held at once).
int pool_size(int cores, double cpu_seconds);

// Seconds the local engine gives the gathers' process groups to end after
// SIGTERM on a stop request before it sends them SIGKILL.
constexpr int kStopGraceSeconds = 5;

// Largest --gather-time-limit taken, in seconds (115 days): more is no
// limit a gather would meet, and it keeps the deadlines within the clock's
// range.
constexpr double kMaxGatherSeconds = 1e7;

// run_local: the gathers in `dirs` through a pool of at most `jobs`
// processes (each a process group of its own; jobs 0: pool_size, resized as
// the gathers finish), self being the vspsurvey executable.
// Input:  time_limit_seconds the most a gather may run (its dvel and vspq
//         together), 0 for no limit.
// Notes:  A gather still running at its time limit is stopped as on a stop
//         request (below) and failed with the reason "dvel stopped at the
//         gather time limit of S s" (vspq when vspq was running); the
//         others go on. On a stop request no new gather is started and the
//         running ones are terminated: their groups are sent SIGTERM, and
//         SIGKILL when any of their processes is still there grace_seconds
//         later (a program that ignores SIGTERM does not hold the run).
//         Gathers already complete stay complete.
EngineReport run_local(const std::vector<std::string>& dirs, const std::string& self, const Analysis& a,
                       int jobs, Progress& progress, int grace_seconds = kStopGraceSeconds,
                       double time_limit_seconds = 0.0);

// Seconds a Slurm command (sbatch, squeue, sacct, scontrol, scancel) may
// take before it is stopped and counted as failed: a controller that does
// not answer must not hold the run.
constexpr int kSlurmCommandSeconds = 60;

// Seconds squeue may go on failing, try after try, before the run stops
// following the queue: a controller that restarts, or its backup taking
// over (after SlurmctldTimeout, 120 s by default), answers again within a
// few minutes; a queue that cannot be read for this long is not coming back
// while the run waits, and the run must not wait for ever.
constexpr int kQueueFailureSeconds = 600;

// Failures of squeue in a row before its message is shown (one is a busy
// controller, which the next poll gets past), and the seconds between
// showings while it goes on failing.
constexpr int kQueueFailuresShown = 3;
constexpr int kQueueFailureNoteSeconds = 60;

// Where and how the Slurm job array runs.
struct SlurmOptions {
    std::string partition, account, time;              // passed to sbatch when given
    int array_limit = 0;                               // tasks at once (0: no limit)
    int gathers_per_task = 1;                          // gathers each task runs at once
    double poll_seconds = 5.0;                         // squeue polling interval
    int command_seconds = kSlurmCommandSeconds;        // time limit of each Slurm command
    int queue_failure_seconds = kQueueFailureSeconds;  // squeue failing this long ends the run
};

// How many times scancel is tried before the arrays are reported as left
// queued (1 s, then 2 s between tries).
constexpr int kCancelTries = 3;

// shell_word: `word` single-quoted for sh, an embedded quote written '\''.
std::string shell_word(const std::string& word);

// batch_script: the sh script of the job arrays: task t of the array
// submitted with the script arguments FIRST and EACH (0 and 1 when not
// given) runs the commands of dirs[FIRST + t EACH] to
// dirs[FIRST + t EACH + EACH - 1] (those there are) at the same time and
// ends with the last failing status among them (0 when none failed); every
// word of them quoted by shell_word. A task of no gather, or arguments or
// task id that are not numbers, end with status 1 and a message.
std::string batch_script(const std::vector<std::string>& dirs, const std::string& self, const Analysis& a);

// run_slurm: writes OUTDIR/vspsurvey.sbatch and submits it with
// `sbatch --parsable` (found on PATH) as job arrays of a task per
// options.gathers_per_task gathers: one array, or several when the
// cluster's MaxArraySize (from `scontrol show config`; 1001 when it cannot
// be read) is below the tasks' count, each array after the one before
// when options.array_limit is set; polls squeue until the jobs have left
// the queue or every gather has its status file, and asks sacct (when on
// PATH) how the tasks that wrote no status ended.
// Notes:  Every Slurm command runs in a process group of its own (a second
//         Ctrl-C to this program's group does not reach scancel) and is
//         stopped after options.command_seconds; its standard error is kept
//         for the message, the listings of squeue and sacct are read line
//         by line (of any length). Throws fields::InputError when sbatch or
//         squeue is missing, when sbatch fails (its message included; arrays
//         already submitted, and one it named before it failed, are
//         cancelled first), and when squeue has failed at every poll for
//         options.queue_failure_seconds (its message and how long included;
//         the arrays cancelled first). On a stop request the jobs are
//         cancelled with scancel.
EngineReport run_slurm(const std::vector<std::string>& dirs, const std::string& outdir,
                       const std::string& self, const Analysis& a, const SlurmOptions& options,
                       Progress& progress);

}  // namespace vspsurvey

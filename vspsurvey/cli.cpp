/*
 * Turns the command line into a SurveyRequest and hands it to the survey run, or processes a
 * single gather when the first argument is --run-gather. On the usual path run calls
 * parse_options, which has the option table write its values straight into a local request, then
 * checks the positional arguments and the combinations of options before returning it. Values are
 * checked in two stages: each setter judges its own value as it is parsed, and rules that span
 * several options wait until parsing has ended. Bad input is reported by throwing, and nothing
 * here catches it, so the exception leaves run for its caller.
 */
#include "vspsurvey/cli.h"

#include <ostream>

#include "common/numbers.h"
#include "fields/errors.h"
#include "vspsurvey/gather_run.h"

namespace vspsurvey {

namespace {

// Adjacent literals join into one string, so the comma after "uses an OUTDIR." is what splits the
// help into two texts; losing it would silently merge them and shift the fields. The usage lines
// state the same argument counts that parse_options tests, eleven or, with --inventory, two, so
// change both together.
const common::Command kCommand = {
    "vspsurvey",
    "vspsurvey: dvel (and vspq) on every gather of a survey, on this machine or on\n"
    "a Slurm cluster\n"
    "\n"
    "usage: vspsurvey [options] SURVEY OUTDIR EMIN EMAX VMIN VMAX NVEL FMIN FMAX\n"
    "                 DELF BWD\n"
    "       vspsurvey --inventory [options] SURVEY OUTDIR\n"
    "\n"
    "SURVEY is a SEG-Y file (any sample format segy2seg reads) or a trace file,\n"
    "little-endian (.seg) or big-endian (Seismic Unix .su files), told apart by\n"
    "which reading gives a consistent first trace and whole traces (or as\n"
    "--input-format says). Its traces are grouped into gathers by a header key,\n"
    "in file order within a gather; each gather is written as\n"
    "OUTDIR/<key>/gather.seg and dvel runs there with the analysis arguments\n"
    "(as for dvel, which reads them from fixed-width fields: a value dvel would\n"
    "refuse stops vspsurvey before it splits the survey; filtered files\n"
    "deleted, no velocity-scan files).\n"
    "OUTDIR/gathers.csv lists the gathers, with their receiver elevations for\n"
    "choosing EMIN and EMAX and notes of what may fail (1 trace, interval 0,\n"
    "elevations all equal, several sources ...); OUTDIR/survey.csv collects\n"
    "the dispersion rows of every gather and OUTDIR/survey.png shows them.\n"
    "One vspsurvey at a time uses an OUTDIR.\n",
    "dvel and vspq are taken from the directory of vspsurvey, else from PATH. A\n"
    "gather is complete when its dvel (vspq) ended with status 0 or 3 and its\n"
    "marker (vspsurvey.done) was written; rerunning the same command skips\n"
    "complete gathers whose traces, key, scalar option and results are those\n"
    "the marker records, and says why it reruns the others. A failed gather\n"
    "keeps dvel.out and dvel.err in its directory.\n"
    "Ctrl-C stops the running gathers; those complete stay complete.\n"
    "The slurm engine submits one job array, or several when the array tasks\n"
    "are more than the cluster's MaxArraySize (each after the one before when\n"
    "--slurm-array-limit is given).\n"
    "\n"
    "A run without --vspq takes a gather completed with it as complete. A\n"
    "stopped run leaves survey.csv and survey.png of the run before as they\n"
    "were. A dvel (vspq) that ends with status 3 (results written, plots not\n"
    "drawn) leaves its gather complete with its plots missing. Frequencies\n"
    "where dvel found no velocity (ABORT--vmin too large ...) have empty\n"
    "cells in survey.csv.\n"
    "\n"
    "Exit status: 0 every gather complete and survey.png drawn; 1 a gather\n"
    "failed (failures grouped by reason), bad input, another run using OUTDIR,\n"
    "or the run was stopped; 2 unusable command line; 3 every gather complete\n"
    "and survey.csv written, but survey.png (or a gather's plots) not drawn.\n"};

// A setter storing a whole number of at least `low` into `into`.
std::function<void(const std::vector<std::string>&)> whole(const std::string& name, int& into, int low) {
    // The name is copied into the closure but the target is held by reference, because the setter
    // runs after whole has returned. The int behind it must therefore outlive the setter.
    return [name, &into, low](const std::vector<std::string>& v) {
        // The limits passed are low and 1000000, a range that fits an int, so the narrowing cast
        // loses nothing. With low = 1, as --jobs uses it, 1 is the smallest count accepted and 0
        // is out of range.
        into = static_cast<int>(common::parse_whole(name, v.at(0), low, 1000000));
    };
}

// Input:  text the value of --gather-time-limit. Output: its seconds.
// Notes:  Throws fields::UsageError naming the option unless it is a
//         positive number of at most kMaxGatherSeconds.
double gather_seconds(const std::string& text) {
    const double s = common::parse_real("--gather-time-limit", text);
    // Written as !(s > 0.0) rather than s <= 0.0 so that a NaN, for which every comparison is
    // false, is refused too; an infinite value fails the second test. The limit itself is
    // accepted. It is cast to long long for the message because std::to_string on a double would
    // append six decimals.
    if (!(s > 0.0) || s > kMaxGatherSeconds)
        throw fields::UsageError("--gather-time-limit: '" + text + "' is not a number of seconds above 0 " +
                                 "and at most " + std::to_string(static_cast<long long>(kMaxGatherSeconds)));
    return s;
}

// The hidden subcommand: one gather's processing.
int run_gather_command(const std::vector<std::string>& args) {
    std::string dir;
    Analysis a;
    // Skips args[0], the --run-gather word that run has already matched, so args must not be empty
    // here. The remaining words fill dir and a, which run_gather then uses; its result becomes the
    // exit status.
    parse_gather_command({args.begin() + 1, args.end()}, dir, a);
    return run_gather(dir, a);
}

}  // namespace

// Builds the table afresh around one request: the setters keep references to r or its members, so
// the table must not be used after r is gone, nor after r has been moved elsewhere in the
// expectation that the new object gets the values. Options that take a value name exactly one,
// which the setters read as v.at(0). --help has a null setter, so it has to be answered by the
// parser and not through a call.
std::vector<common::Option> option_table(SurveyRequest& r) {
    return {
        {"--key",
         "",
         {"ffid|source|ensemble|BYTE:WIDTH"},
         "header key that separates the gathers: ffid (bytes\n"
         "9-12, the default), source (17-20), ensemble (21-24),\n"
         "or a signed integer of WIDTH 2 or 4 at BYTE",
         [&r](const std::vector<std::string>& v) { r.key = parse_key(v.at(0)); }},
        {"--inventory",
         "",
         {},
         "only write and print the gather inventory, then stop\n"
         "(analysis arguments, when given, are ignored)",
         common::flag(r.inventory_only)},
        {"--engine",
         "",
         {"local|slurm"},
         "where the gathers run (default local)",
         [&r](const std::vector<std::string>& v) {
             // The match is exact and case-sensitive, so "Slurm" is refused. parse_options later
             // compares the stored string with "slurm", so a new engine name must be added here
             // before it can get that far.
             if (v.at(0) != "local" && v.at(0) != "slurm")
                 throw fields::UsageError("--engine " + v.at(0) + ": expected local or slurm");
             r.engine = v.at(0);
         }},
        {"--jobs",
         "",
         {"N"},
         "gathers at once with the local engine (default: enough\n"
         "to keep every processor busy while runs sleep in\n"
         "dvel's 8 s closing pauses: processors x (cpu + 8 s) /\n"
         "cpu for the mean processor time cpu of the gathers\n"
         "done so far, 8 to 32 per processor, 8 at the start)",
         whole("--jobs", r.jobs, 1)},
        {"--gather-time-limit",
         "",
         {"SECONDS"},
         "local engine: a gather whose dvel and vspq together\n"
         "run longer is stopped (SIGTERM, then SIGKILL) and\n"
         "fails with that reason; the others go on (default:\n"
         "no limit; --slurm-time is the Slurm engine's)",
         [&r](const std::vector<std::string>& v) { r.gather_time_limit = gather_seconds(v.at(0)); }},
        {"--slurm-partition", "", {"P"}, "sbatch --partition", common::store(r.slurm.partition)},
        {"--slurm-account", "", {"A"}, "sbatch --account", common::store(r.slurm.account)},
        {"--slurm-time", "", {"T"}, "sbatch --time, per array task", common::store(r.slurm.time)},
        {"--slurm-array-limit",
         "",
         {"M"},
         "at most M array tasks at once on the cluster",
         whole("--slurm-array-limit", r.slurm.array_limit, 1)},
        {"--slurm-gathers-per-task",
         "",
         {"K"},
         "gathers each array task runs at once (default 1;\n"
         "a few let a task's processor work through dvel's\n"
         "8 s closing pauses on small gathers)",
         whole("--slurm-gathers-per-task", r.slurm.gathers_per_task, 1)},
        {"--vspq",
         "",
         {},
         "also run vspq on every gather (with --history dvel.his\n"
         "where dvel's rows there can be fitted); survey.csv\n"
         "gains the columns q_spectral_ratio,q_dispersion and\n"
         "their 95 % intervals (_low, _high), then q_history\n"
         "(_low, _high) and notes: a Q whose fit vspq rejected\n"
         "is left empty, the notes saying why; survey.png gains\n"
         "a panel of Q, a rejected one marked",
         common::flag(r.vspq)},
        {"--force", "", {}, "rerun gathers that already completed", common::flag(r.force)},
        {"--dry-run",
         "",
         {},
         "say which gathers would run, be skipped or be redone,\n"
         "and why, then stop; nothing is written",
         common::flag(r.dry_run)},
        {"--zero-scalars-as-one",
         "",
         {},
         "read an elevation or coordinate scalar of 0 as 1\n"
         "(SEG-Y's and Seismic Unix's \"no scaling\"; as\n"
         "segy2seg's option of that name); without it the\n"
         "traces read as 0 are counted in a warning",
         common::flag(r.zero_scalars_as_one)},
        {"--input-format",
         "",
         {"F"},
         "segy, seg (little-endian trace file) or be-seg\n"
         "(big-endian trace file, as Seismic Unix writes):\n"
         "what SURVEY is (default: found from its contents)",
         [&r](const std::vector<std::string>& v) {
             // Each accepted word maps to one enumerator and anything else throws, so a misspelt
             // format never falls back to detection. Without the option this setter does not run
             // and r.format keeps its initial value.
             if (v.at(0) == "segy")
                 r.format = SurveyFormat::segy;
             else if (v.at(0) == "seg")
                 r.format = SurveyFormat::seg;
             else if (v.at(0) == "be-seg")
                 r.format = SurveyFormat::be_seg;
             else
                 throw fields::UsageError("--input-format: '" + v.at(0) + "' is not segy, seg or be-seg");
         }},
        {"--help", "-h", {}, "this text, then stop", nullptr},
        // Left out of --help, present in every build: the squeue polling
        // interval in seconds, the seconds between SIGTERM and SIGKILL of
        // running gathers on a stop, the time limit of each Slurm command
        // and the seconds squeue may fail before the run ends (short ones
        // for the tests' stand-ins), and the dvel every gather runs (the
        // tests' pause-free one, or a stand-in).
        {"--slurm-poll",
         "",
         {"S"},
         "",
         [&r](const std::vector<std::string>& v) {
             // Parsed as a whole number from 0 to 3600 and only then made a double, so a fraction
             // such as 0.5 cannot be given on the command line.
             r.slurm.poll_seconds =
                 static_cast<double>(common::parse_whole("--slurm-poll", v.at(0), 0, 3600));
         },
         true},
        {"--stop-grace",
         "",
         {"S"},
         "",
         [&r](const std::vector<std::string>& v) {
             // Has its own setter because whole fixes the upper limit at 1000000, while this one
             // stops at 3600. Zero is accepted, meaning no seconds between the two signals.
             r.stop_grace_seconds = static_cast<int>(common::parse_whole("--stop-grace", v.at(0), 0, 3600));
         },
         true},
        {"--slurm-command-limit",
         "",
         {"S"},
         "",
         [&r](const std::vector<std::string>& v) {
             // The lower limit is 1 here, unlike the neighbouring hidden options that take 0, so a
             // Slurm command cannot be given a limit of zero seconds.
             r.slurm.command_seconds =
                 static_cast<int>(common::parse_whole("--slurm-command-limit", v.at(0), 1, 3600));
         },
         true},
        {"--squeue-failure-limit",
         "",
         {"S"},
         "",
         [&r](const std::vector<std::string>& v) {
             // Takes 0 to 86400 seconds, so the longest tolerated failure is one day.
             r.slurm.queue_failure_seconds =
                 static_cast<int>(common::parse_whole("--squeue-failure-limit", v.at(0), 0, 86400));
         },
         true},
        {"--dvel", "", {"PATH"}, "", common::store(r.dvel), true, true},
    };
}

// Returns a checked request, or nullopt when the parser has already answered on out, as for
// --help, and there is nothing left to run. Throws fields::UsageError for a wrong argument count
// or a clash of options.
std::optional<SurveyRequest> parse_options(const std::vector<std::string>& args, std::ostream& out) {
    SurveyRequest r;
    // The table is a temporary that lives until this call ends, while r outlives it, so the
    // references in the setters are valid throughout. After this line the options are in r and
    // only positional arguments remain in the answer.
    const auto answer = common::parse_or_answer(kCommand, option_table(r), args, out);
    if (!answer) return std::nullopt;
    const std::vector<std::string>& positional = *answer;
    // Has to follow the parsing, since inventory_only is set by it. Eleven arguments pass in
    // either mode, two pass only with --inventory, and five, for example, are refused in both.
    // Past this test positional[0] and positional[1] exist.
    if (positional.size() != 11 && !(r.inventory_only && positional.size() == 2))
        throw fields::UsageError("expected SURVEY OUTDIR EMIN EMAX VMIN VMAX NVEL FMIN FMAX DELF BWD" +
                                 std::string(r.inventory_only ? " (or SURVEY OUTDIR with --inventory)" : "") +
                                 ", got " + std::to_string(positional.size()) + " arguments");
    common::check_file_name("SURVEY", positional[0]);
    common::check_file_name("OUTDIR", positional[1], "directory name");
    // Tested here and not in a setter because the two options may come in either order.
    // gather_seconds lets only values above 0 through, so comparing with 0.0 catches every limit
    // the user gave.
    if (r.engine == "slurm" && r.gather_time_limit > 0.0)
        throw fields::UsageError(
            "--gather-time-limit is for the local engine; with --engine slurm, --slurm-time limits each "
            "array task");
    r.survey = positional[0];
    r.outdir = positional[1];
    // Takes everything after SURVEY and OUTDIR: nine values from eleven arguments, or an empty
    // list from two, where begin() + 2 equals end().
    r.params.assign(positional.begin() + 2, positional.end());
    // An inventory ignores the analysis arguments, and its list may be empty, so they are checked
    // only when gathers are to be processed.
    if (!r.inventory_only) check_params(r.params);
    return r;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Recognised only as the first word and before the option table is consulted, which is why the
    // table and the help do not list it. The empty() test must come first, as args[0] does not
    // exist without arguments.
    if (!args.empty() && args[0] == "--run-gather") return run_gather_command(args);
    const std::optional<SurveyRequest> request = parse_options(args, out);
    // No request means the question was answered, which counts as success.
    if (!request) return kExitOk;
    return run_survey(*request, out, err);
}

}  // namespace vspsurvey

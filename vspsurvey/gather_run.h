// The processing of one gather in its directory OUTDIR/<key>/: dvel (and
// vspq) run there on gather.seg with their console output and error in
// files beside it, then a status file written last. Both engines run it
// through the same command line, the hidden subcommand `vspsurvey
// --run-gather`, so a gather gives the same files whichever engine ran it.
#pragma once

#include <string>
#include <vector>

namespace vspsurvey {

// File names in a gather's directory.
namespace names {
constexpr const char* gather = "gather.seg";
constexpr const char* complete = "vspsurvey.done";  // completion marker
constexpr const char* failed = "vspsurvey.failed";  // the reason of a failed run
constexpr const char* log = "vspsurvey.log";        // the subcommand's own messages
constexpr const char* history = "dvel.his";
constexpr const char* vspq_json = "vspq.json";
}  // namespace names

// What every gather of a survey is analysed with.
struct Analysis {
    std::string dvel;                 // absolute path of dvel
    std::string vspq;                 // absolute path of vspq; empty: vspq is not run
    std::vector<std::string> params;  // EMIN EMAX VMIN VMAX NVEL FMIN FMAX DELF BWD, as given
};

// check_params: the analysis arguments (EMIN EMAX VMIN VMAX NVEL FMIN FMAX
// DELF BWD) by dvel's own rules, so that a value dvel would refuse stops the
// survey before anything is written or split instead of failing every
// gather alike.
// Input:  params the nine arguments as given.
// Notes:  Each is read as dvel reads its command line: a fixed-width field
//         of its first 7 characters (EMIN, EMAX, FMIN, FMAX, DELF), 8
//         (VMIN, VMAX), 6 (BWD) or 5 (NVEL, an integer) through
//         fields::read_real_field / read_int_field. Then what dvel refuses
//         of the values alone: a frequency series without a finite count,
//         and, when it has a frequency, a bandwidth that is not positive or
//         a frequency that is not positive or is 10000 Hz or more (what
//         depends on a gather, such as its Nyquist frequency, is left to
//         that gather's run). Throws fields::UsageError naming the argument
//         and the value.
void check_params(const std::vector<std::string>& params);

// gather_command: the command line (program first) that processes the gather
// in `dir`: `self --run-gather DIR --dvel PATH [--vspq PATH] -- PARAMS...`.
std::vector<std::string> gather_command(const std::string& self, const std::string& dir, const Analysis& a);

// parse_gather_command: the directory and analysis of a command line made by
// gather_command (the words after "--run-gather").
// Notes:  Throws fields::UsageError on anything else.
void parse_gather_command(const std::vector<std::string>& words, std::string& dir, Analysis& a);

// run_gather: processes the gather in `dir`.
// Output: 0 when dvel (and vspq) ended with status 0, then the completion
//         marker written last, atomically; else 1, with the reason in the
//         failed file, except when the program was ended by SIGINT, SIGTERM
//         or SIGHUP: stopped with the run, the gather is left not run (the
//         reason on standard error). The console output and error of each
//         program are kept as dvel.out, dvel.err (vspq.out, vspq.err).
// Notes:  An earlier marker and failed file are removed first, so a run that
//         is killed part-way leaves the gather incomplete.
int run_gather(const std::string& dir, const Analysis& a);

// How a gather's directory stands.
struct GatherState {
    enum Kind { pending, complete, failed } kind = pending;
    std::string reason;            // failed: why
    long long history_offset = 0;  // complete: where this run's rows start in dvel.his
};

// read_state: the state of the gather in `dir` for analysis `a`. A marker
// left by a run with other parameters (or without vspq when it is asked for)
// does not make the gather complete.
GatherState read_state(const std::string& dir, const Analysis& a);

// forget_state: removes the marker and failed file of the gather in `dir`,
// so that it counts as not run until its next run ends.
void forget_state(const std::string& dir);

// last_line_of_file: the last non-blank line of the file `path` (of its
// final 4 KiB), empty when there is none.
std::string last_line_of_file(const std::string& path);

}  // namespace vspsurvey

// The processing of one gather in its directory OUTDIR/<key>/: dvel (and
// vspq) run there on gather.seg with their console output and error in
// files beside it, then a status file written last. Both engines run it
// through the same command line, the hidden subcommand `vspsurvey
// --run-gather`, so a gather gives the same files whichever engine ran it.
#pragma once

#include <cstdint>
#include <optional>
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
constexpr const char* dvel_out = "dvel.out";  // dvel's console output: how far it is
}  // namespace names

// What every gather of a survey is split by and analysed with.
struct Analysis {
    std::string dvel;                  // absolute path of dvel
    std::string vspq;                  // absolute path of vspq; empty: vspq is not run
    std::vector<std::string> params;   // EMIN EMAX VMIN VMAX NVEL FMIN FMAX DELF BWD, as given
    std::string key = "9:4";           // the header key that split the gathers, as key_field gives it
    bool zero_scalars_as_one = false;  // the split read SEG-Y scalars of 0 as 1
};

// FNV-1a 64 of part of a file, and what that part holds.
struct FileDigest {
    static constexpr std::uint64_t kBasis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    int error = 0;                   // errno when the file could not be opened or read, else 0
    std::uint64_t fnv1a64 = kBasis;  // of the bytes taken
    long long bytes = 0;             // bytes taken
    long long lines = 0;             // lines among them holding more than blanks
    bool more = false;               // the file goes on after them
};

// digest_file: the FNV-1a 64 checksum of `length` bytes of the file `path`
// from byte `offset` on (to its end when length is negative).
// Output: the digest; error set when the file cannot be read (ENOENT: there
//         is none). A file that ends before `length` gives fewer bytes.
// Notes:  One pass in blocks of 64 KiB, the file never held whole:
//             h0 = 14695981039346656037, h(k+1) = (h(k) XOR byte k) x 1099511628211 mod 2^64.
//         A line is counted at its end ('\n', or the last byte) when a
//         byte of it is not white space, as history_rows counts rows.
FileDigest digest_file(const std::string& path, long long offset = 0, long long length = -1);

// frequency_count: the frequencies of the series FMIN FMAX DELF of the
// analysis arguments `params` (as check_params reads them), as dvel counts
// them: (FMAX - FMIN) / DELF + 1 in single precision, truncated; 0 when the
// arguments do not read.
int frequency_count(const std::vector<std::string>& params);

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

// parameter_notices: what dvel does with the analysis arguments other than
// a reader of them would expect, each as a message without the program's
// name and with the values as given: "NVEL 2 raised to 3" (dvel scans at
// least 3 velocities), "VMIN 2500 is above VMAX 1500: the scan runs
// downward" (dvel scans from VMIN to VMAX as given). dvel says the same.
// Output: none when there is nothing to say or the arguments do not read.
std::vector<std::string> parameter_notices(const std::vector<std::string>& params);

// The fewest velocities vspq fits a constant Q to.
constexpr int kFewestFitted = 3;

// history_unfit: why vspq cannot fit Q to the rows a dvel run wrote to the
// history file `path` from byte `offset` on, as `vspq --history` reads
// that file (its last run: the trailing rows of increasing frequency);
// empty when it can: those rows are exactly the run's, and at least
// kFewestFitted of them hold a velocity.
// Notes:  Throws fields::InputError as history_rows.
std::string history_unfit(const std::string& path, long long offset);

// gather_command: the command line (program first) that processes the gather
// in `dir`: `self --run-gather DIR --dvel PATH [--vspq PATH] --key BYTE:WIDTH
// [--zero-scalars-as-one] -- PARAMS...`.
std::vector<std::string> gather_command(const std::string& self, const std::string& dir, const Analysis& a);

// parse_gather_command: the directory and analysis of a command line made by
// gather_command (the words after "--run-gather").
// Notes:  Throws fields::UsageError on anything else.
void parse_gather_command(const std::vector<std::string>& words, std::string& dir, Analysis& a);

// run_gather: processes the gather in `dir`.
// Output: 0 when dvel (and vspq) ended with status 0, or 3 (results written,
//         plots not drawn: the marker names them), and left their results
//         (rows in dvel.his from where it ended before, a vspq.json that
//         reads), then the completion marker written last, atomically;
//         else 1, with the reason in the failed file, except when the
//         program was ended by SIGINT, SIGTERM or SIGHUP: stopped with the
//         run, the gather is left not run (the reason on standard error).
//         The console output and error of each program are kept as
//         dvel.out, dvel.err (vspq.out, vspq.err).
// Notes:  An earlier marker and failed file are removed first, so a run that
//         is killed part-way leaves the gather incomplete. The marker holds
//         `name value` lines: what made the gather (the checksum of
//         gather.seg, taken before dvel reads it, the key and the scalar
//         option), what it stands for (where its rows start in dvel.his,
//         their count, length and checksum; the length and checksum of
//         vspq.json) and the analysis (param and vspq lines).
int run_gather(const std::string& dir, const Analysis& a);

// How a gather's directory stands.
struct GatherState {
    enum Kind { pending, complete, failed } kind = pending;
    // failed: why; pending: why the marker there does not make it complete
    // (other analysis arguments, named; empty when there is none).
    std::string reason;
    long long history_offset = 0;  // complete: where this run's rows start in dvel.his
    std::string plots_missing;     // complete: the programs whose plots were not drawn ("dvel")
};

// read_state: the state of the gather in `dir` for analysis `a`, its marker
// checked against the gather's results: a marker left by a run with other
// parameters (or without vspq when it is asked for) does not make the
// gather complete (a run with vspq does make it complete for a run without),
// nor does one of another key or scalar option, one of
// other traces than `traces` (the checksum of the gather as this run split
// it, when given), one older than these checks, or one whose rows in
// dvel.his (or vspq.json) are no longer as the run left them.
// Notes:  Reads the gather's rows and vspq.json once each, never gather.seg.
GatherState read_state(const std::string& dir, const Analysis& a,
                       std::optional<std::uint64_t> traces = std::nullopt);

// forget_state: removes the marker and failed file of the gather in `dir`,
// so that it counts as not run until its next run ends, and the console
// output of its earlier dvel run, so that whatever follows the next run's
// progress finds only that run's.
void forget_state(const std::string& dir);

// last_line_of_file: the last non-blank line of the file `path` (of its
// final 4 KiB) that starts with `prefix` (after leading blanks), empty when
// there is none.
std::string last_line_of_file(const std::string& path, const std::string& prefix = "");

}  // namespace vspsurvey

// The command line of vspsurvey: options, help, the whole run and its exit
// status, and the hidden per-gather subcommand both engines run.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "vspsurvey/engines.h"
#include "vspsurvey/keys.h"

namespace vspsurvey {

// Exit statuses.
constexpr int kExitOk = 0;       // every gather complete
constexpr int kExitFailure = 1;  // a gather failed, bad input, or the run was stopped
constexpr int kExitUsage = 2;    // the command line cannot be used

struct Options {
    bool help = false;
    bool inventory_only = false;
    bool force = false;
    bool vspq = false;
    bool zero_scalars_as_one = false;
    Key key;
    std::string engine = "local";
    int jobs = 0;  // 0: automatic (pool_size)
    SlurmOptions slurm;
    std::string dvel;  // test builds: this dvel instead of the one found
    std::string survey, outdir;
    std::vector<std::string> params;  // EMIN .. BWD (empty with --inventory alone)
};

// help_text: the --help text.
std::string help_text();

// parse_options: the options of a command line (without the program name).
// Notes:  Throws fields::UsageError naming the option or value.
Options parse_options(const std::vector<std::string>& args);

// run: the whole program on a command line: the summary on `out`, progress
// and messages on `err`; the exit status. `--run-gather` as first argument
// runs the per-gather subcommand instead.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vspsurvey

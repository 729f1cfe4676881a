// The command line of vspsurvey: its option table (which drives both the
// parsing and --help), the checks of its arguments, and the hidden
// per-gather subcommand both engines run.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/options.h"
#include "vspsurvey/pipeline.h"

namespace vspsurvey {

// option_table: vspsurvey's options, their setters storing into `request`.
std::vector<common::Option> option_table(SurveyRequest& request);

// parse_options: a command line (without the program name); nullopt when
// it asks for the help or the version (written to `out`).
// Notes:  Throws fields::UsageError naming the option, argument or value;
//         the analysis arguments are checked by dvel's rules (check_params).
std::optional<SurveyRequest> parse_options(const std::vector<std::string>& args, std::ostream& out);

// run: the whole program on a command line: the summary on `out`, progress
// and messages on `err`; the exit status. `--run-gather` as first argument
// runs the per-gather subcommand instead.
// Notes:  fields::Error and fields::UsageError are left to common::run_main,
//         which turns them into the message and status 1 or 2.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vspsurvey

// The synthvsp command line: options, help text, usage errors, and one run
// with its summary line and messages.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "synthvsp/synthvsp_gather.h"

namespace synthvsp {

// Input:  args  the command-line arguments after the program name; options
//               are `--name value` or `--name=value`; `-h`/`--help` and
//               `--version` are answered on `out`.
// Output: the options, every value checked by check_options (ranges, header
//         fit, band below Nyquist, trace numbers within the gather); nullopt
//         when the help or the version was asked for.
// Notes:  Throws UsageError naming the offending option on an unknown option,
//         a missing value, a value that is not a number or is out of range.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::ostream& out);

// The program: parse, generate, report the summary (or the help or the
// version) on `out`; status 0.
// Notes:  Throws fields::UsageError for an unusable command line and other
//         fields::Error for a failed run, for run_main to report.
int run(const std::vector<std::string>& args, std::ostream& out);

}  // namespace synthvsp

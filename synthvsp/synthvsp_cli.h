// The synthvsp command line: options, help text, usage errors, and one run
// with its summary line and messages.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "synthvsp/synthvsp_gather.h"

namespace synthvsp {

// Input:  args  the command-line arguments after the program name; options
//               are `--name value` or `--name=value`, `-h`/`--help` alone.
// Output: the options, every value checked by check_options (ranges, header
//         fit, band below Nyquist, trace numbers within the gather).
// Notes:  Throws UsageError naming the offending option on an unknown option,
//         a missing value, a value that is not a number or is out of range.
Options parse_options(const std::vector<std::string>& args);

// The --help text.
std::string help_text();

// The program: parse, generate, report. Messages go to `out` (help, summary)
// and `err` (errors; a usage error followed by a pointer to --help). Returns
// the exit status: 0, or 1 on any failure, a failed write of the help text or
// summary to `out` included.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace synthvsp

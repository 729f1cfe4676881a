// The segy2seg command line: options, help, and one run with its summary
// line and messages.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "segy2seg/segy_convert.h"

namespace segyconv {

// Input:  args the command-line arguments after the program name: options
//         `--name value` or `--name=value`, flags, `-h`/`--help`,
//         `--version`, then the input and output file names.
// Output: the checked options; nullopt when the help or the version was
//         asked for (written to `out`).
// Notes:  Throws fields::UsageError naming the option on an unknown option,
//         a missing value, a value that is not a whole number or out of
//         range, an input format or an option that does not fit the
//         direction, and when the two file names are not given.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::ostream& out);

// Input:  args as for parse_options.
// Output: the conversion and its summary line, or the help or version, on
//         `out`; status 0.
// Notes:  Throws fields::UsageError for an unusable command line and
//         ConvertError (a fields::Error) for a failed conversion, for
//         run_main to report.
int run(const std::vector<std::string>& args, std::ostream& out);

}  // namespace segyconv

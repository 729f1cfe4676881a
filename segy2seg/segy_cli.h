// The segy2seg command line: options, help, and one run with its summary
// line and messages.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "segy2seg/segy_convert.h"

namespace segyconv {

// A command-line value that cannot be used; the message names the option.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input:  args the command-line arguments after the program name: options
//         `--name value` or `--name=value`, flags, `-h`/`--help`, then the
//         input and output file names.
// Output: the checked options.
// Notes:  Throws UsageError naming the option on an unknown option, a missing
//         value, a value that is not a whole number or out of range, an input
//         format or an option that does not fit the direction, and when the
//         two file names are not given (unless help is asked for).
Options parse_options(const std::vector<std::string>& args);

// The --help text.
std::string help_text();

// Input:  args as for parse_options.
// Output: the conversion; a summary line or the help on `out`, messages on
//         `err`. Returns the exit status: 0, or 1 on a usage error, a failed
//         conversion, or when `out` cannot take the help or the summary.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace segyconv

// The command line of vspq: options, help, the run and its exit status.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vspq {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // bad input, or a file that cannot be written
constexpr int kExitUsage = 2;     // the command line cannot be used
constexpr int kExitNoFigure = 3;  // results written, but gnuplot missing or failed

struct Options {
    std::string gather;
    double emin = 0.0, emax = 0.0;
    std::optional<double> fmin, fmax, gate, reference_frequency, gauge_length;
    std::string picks, history;
    std::string json = "vspq.json", csv = "vspq.csv", plot = "vspq.png";
    bool no_plot = false;
};

// parse_options: the options of a command line (without the program name);
// nullopt when it asks for the help or the version (written to `out`).
// Notes:  Throws fields::UsageError naming the option or value.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::ostream& out);

// run: the whole program on a command line.
// Output: the summary on `out`, the note of a figure not drawn on `err`;
//         the exit status (0, or 3 when the figure was not drawn).
// Notes:  Throws fields::UsageError for an unusable command line and other
//         fields::Error for a failed run, for run_main to report.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vspq

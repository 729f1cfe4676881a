// The dispersion rows of a dvel history file ("dvel.his"): one line per
// frequency, "freq vel verr semb tbar tvar"; every run appends its rows in
// increasing frequency, so the last run's rows are the trailing run of rows
// whose frequency increases.
#pragma once

#include <string>
#include <vector>

namespace vspq {

struct HistoryRow {
    double frequency = 0.0;  // Hz
    double velocity = 0.0;   // m/s
    double error = 0.0;      // m/s
};

// parse_history: the last run's rows of history text.
// Input:  text the file's contents; name the file (for messages).
// Output: the rows, in frequency order.
// Notes:  Blank lines are skipped. Throws fields::InputError naming the file
//         and line for a line that does not hold at least three numbers, or
//         when no row is found.
std::vector<HistoryRow> parse_history(const std::string& text, const std::string& name);

// read_history: parse_history of the file `name`, read a line at a time.
// Notes:  Throws fields::InputError naming it when it cannot be read, is not
//         a regular file, or holds a line longer than kLineLimit
//         (picks_file.h) characters. Memory holds the last run's rows only.
std::vector<HistoryRow> read_history(const std::string& name);

}  // namespace vspq

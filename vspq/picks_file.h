// First-break picks from a text file: `trace time` pairs, one per line (the
// lines unflatn writes), time in seconds.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace vspq {

// parse_picks: the picks of a picks file's text.
// Input:  text the contents; name the file (for messages); records the
//         trace count of the gather; duration its trace length in s.
// Output: trace number -> pick time; a time of 0 or below (unflatn writes 0
//         for a trace without a pick) gives no entry.
// Notes:  Blank lines are skipped; numbers may be separated by blanks, tabs
//         or a comma. Throws fields::InputError naming the file and line for
//         a line without two numbers, a trace number that is not a whole
//         number in 1..records, a time past the trace length, or a trace
//         picked twice.
std::map<int, double> parse_picks(const std::string& text, const std::string& name, int records,
                                  double duration);

// Longest line of a picks or history file, in characters.
constexpr std::size_t kLineLimit = 4096;

// read_picks: parse_picks of the file `name`, read a line at a time.
// Notes:  Throws fields::InputError naming it when it cannot be read, is not
//         a regular file, or holds a line longer than kLineLimit characters.
std::map<int, double> read_picks(const std::string& name, int records, double duration);

}  // namespace vspq

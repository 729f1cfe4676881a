/*
 * Turns lines of trace and time pairs into a map keyed by trace number. Both entry points feed
 * numbered lines to one PicksParser and then take its map; they differ only in where the lines
 * come from. The first bad line throws, so a caller gets no partial result.
 */
#include "vspq/picks_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "common/text_lines.h"
#include "fields/errors.h"

namespace vspq {

namespace {

// The picks of a file, a line at a time.
class PicksParser {
public:
    // The name is kept by reference, so the caller's string must outlive the parser.
    PicksParser(const std::string& name, int records, double duration)
        : name_(name), records_(records), duration_(duration) {}

    // add: line `number` of the file.
    void add(std::string line, int number) {
        const std::string where = "vspq: picks file '" + name_ + "' line " + std::to_string(number) + ": ";
        // After this "12,0.35" reads as two numbers, and a line of commas alone counts as blank.
        std::replace(line.begin(), line.end(), ',', ' ');
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        std::istringstream pair(line);
        // The trace is read as a double so that "3.5 0.2" reaches the whole-number test below; an
        // int would stop at 3 and leave .5 to be taken as the time.
        double trace = 0.0, time = 0.0;
        if (!(pair >> trace >> time) || !std::isfinite(trace) || !std::isfinite(time))
            throw fields::InputError(where + "not a pair of trace number and time");
        if (trace != std::floor(trace) || trace < 1.0 || trace > records_) {
            std::ostringstream v;
            v << trace;
            throw fields::InputError(where + "trace " + v.str() + " is not a trace of the gather (1.." +
                                     std::to_string(records_) + ")");
        }
        if (time > duration_) {
            std::ostringstream v;
            v << time;
            throw fields::InputError(where + "time " + v.str() + " s is past the end of the traces");
        }
        const int t = static_cast<int>(trace);
        // Recorded before the time is looked at, so a trace listed once with time 0 and once with
        // a real pick is still a duplicate.
        if (!seen_.insert(t).second)
            throw fields::InputError(where + "trace " + std::to_string(t) + " is picked twice");
        if (time > 0.0) picks_[t] = time;
    }

    // Moves the map out, so call it once, after the last add.
    std::map<int, double> take() { return std::move(picks_); }

private:
    const std::string& name_;
    int records_;
    double duration_;
    std::map<int, double> picks_;
    std::set<int> seen_;
};

}  // namespace

std::map<int, double> parse_picks(const std::string& text, const std::string& name, int records,
                                  double duration) {
    PicksParser parser(name, records, duration);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) parser.add(line, ++number);
    return parser.take();
}

std::map<int, double> read_picks(const std::string& name, int records, double duration) {
    common::TextLines in(name, "vspq: picks file", kLineLimit);
    PicksParser parser(name, records, duration);
    std::string line;
    while (in.next(line)) parser.add(line, in.number());
    return parser.take();
}

}  // namespace vspq

#include "vspq/picks_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fields/errors.h"

namespace vspq {

std::map<int, double> parse_picks(const std::string& text, const std::string& name, int records,
                                  double duration) {
    std::map<int, double> picks;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = "vspq: picks file '" + name + "' line " + std::to_string(number) + ": ";
        std::replace(line.begin(), line.end(), ',', ' ');
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream pair(line);
        double trace = 0.0, time = 0.0;
        if (!(pair >> trace >> time) || !std::isfinite(trace) || !std::isfinite(time))
            throw fields::InputError(where + "not a pair of trace number and time");
        if (trace != std::floor(trace) || trace < 1.0 || trace > records) {
            std::ostringstream v;
            v << trace;
            throw fields::InputError(where + "trace " + v.str() + " is not a trace of the gather (1.." +
                                     std::to_string(records) + ")");
        }
        if (time > duration) {
            std::ostringstream v;
            v << time;
            throw fields::InputError(where + "time " + v.str() + " s is past the end of the traces");
        }
        const int t = static_cast<int>(trace);
        if (picks.count(t) != 0)
            throw fields::InputError(where + "trace " + std::to_string(t) + " is picked twice");
        if (time > 0.0) picks[t] = time;
    }
    return picks;
}

std::map<int, double> read_picks(const std::string& name, int records, double duration) {
    std::ifstream f(name, std::ios::binary);
    if (!f) throw fields::InputError("vspq: cannot read picks file '" + name + "': " + std::strerror(errno));
    std::ostringstream text;
    text << f.rdbuf();
    if (f.bad()) throw fields::InputError("vspq: cannot read picks file '" + name + "'");
    return parse_picks(text.str(), name, records, duration);
}

}  // namespace vspq

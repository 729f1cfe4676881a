#include "vspq/history.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fields/errors.h"

namespace vspq {

std::vector<HistoryRow> parse_history(const std::string& text, const std::string& name) {
    std::vector<HistoryRow> rows;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream fields_of(line);
        HistoryRow r;
        if (!(fields_of >> r.frequency >> r.velocity >> r.error) || !std::isfinite(r.frequency) ||
            !std::isfinite(r.velocity) || !std::isfinite(r.error))
            throw fields::InputError("vspq: history file '" + name + "' line " + std::to_string(number) +
                                     ": not a row of frequency, velocity and error");
        // A frequency not above the previous one starts a later run.
        if (!rows.empty() && !(r.frequency > rows.back().frequency)) rows.clear();
        rows.push_back(r);
    }
    if (rows.empty()) throw fields::InputError("vspq: history file '" + name + "' holds no dispersion row");
    return rows;
}

std::vector<HistoryRow> read_history(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    if (!f)
        throw fields::InputError("vspq: cannot read history file '" + name + "': " + std::strerror(errno));
    std::ostringstream text;
    text << f.rdbuf();
    if (f.bad()) throw fields::InputError("vspq: cannot read history file '" + name + "'");
    return parse_history(text.str(), name);
}

}  // namespace vspq

/*
 * Extracts the dispersion rows of the last run from a history that successive runs append to. Text
 * in memory and a file on disk both feed HistoryParser line by line through add, and take hands
 * over the rows once the input ends.
 */
#include "vspq/history.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

#include "common/text_lines.h"
#include "fields/errors.h"
#include "vspq/picks_file.h"

namespace vspq {

namespace {

// The last run's rows of a history file, a line at a time.
class HistoryParser {
public:
    explicit HistoryParser(const std::string& name) : name_(name) {}

    // add: line `number` of the file.
    void add(const std::string& line, int number) {
        // The carriage return counts as blank, so empty lines with CRLF endings are skipped too.
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        std::istringstream fields_of(line);
        HistoryRow r;
        // Only the first three numbers are read and any further columns are ignored. A bad line is
        // refused even if it belongs to an earlier run.
        if (!(fields_of >> r.frequency >> r.velocity >> r.error) || !std::isfinite(r.frequency) ||
            !std::isfinite(r.velocity) || !std::isfinite(r.error))
            throw fields::InputError("vspq: history file '" + name_ + "' line " + std::to_string(number) +
                                     ": not a row of frequency, velocity and error");
        // A frequency not above the previous one starts a later run.
        if (!rows_.empty() && !(r.frequency > rows_.back().frequency)) rows_.clear();
        // Frequencies 10, 20, 30, 10, 20 leave the last two rows: the second 10 is not above 30
        // and empties the list first. A repeated frequency does the same.
        rows_.push_back(r);
    }

    std::vector<HistoryRow> take() {
        if (rows_.empty())
            throw fields::InputError("vspq: history file '" + name_ + "' holds no dispersion row");
        return std::move(rows_);
    }

private:
    // A reference, so the string passed in must outlive the parser, as the name parameter does in
    // both callers.
    const std::string& name_;
    std::vector<HistoryRow> rows_;
};

}  // namespace

std::vector<HistoryRow> parse_history(const std::string& text, const std::string& name) {
    HistoryParser parser(name);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) parser.add(line, ++number);
    return parser.take();
}

std::vector<HistoryRow> read_history(const std::string& name) {
    common::TextLines in(name, "vspq: history file", kLineLimit);
    HistoryParser parser(name);
    std::string line;
    while (in.next(line)) parser.add(line, in.number());
    return parser.take();
}

}  // namespace vspq

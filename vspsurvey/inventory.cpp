/*
 * Turns the figures of each gather into text: the CSV, the console table and a summary of doubtful
 * gathers. row_fields formats one gather through number_text, coordinate_text and gather_notes,
 * and both inventory_csv and inventory_table print those same cells, so the two can't disagree.
 * notes_summary calls gather_notes again and turns it round, listing for each note the keys that
 * have it. The functions keep no state and write no files; they return strings, and the caller
 * decides where these go.
 */
#include "vspsurvey/inventory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "dvel/geometry/geometry.h"

#include "fields/errors.h"
#include "vspsurvey/counted.h"

namespace vspsurvey {

// header_fields splits this at its commas for the table, so a column name can't hold one, and the
// order must match row_fields.
const char* const kInventoryHeader =
    "key,traces,samples,interval_s,source_x,source_y,offset_m,elevation_min,elevation_max,notes";

std::string number_text(double v) {
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::fixed);
    // 64 characters hold any float in fixed form; an infinity does not fail here but comes out as
    // "inf".
    if (ec != std::errc()) return "nan";
    // A product with a scalar of 0 is -0 for a negative value: 0 is meant.
    const std::string t(buf, end);
    return t == "-0" ? "0" : t;
}

std::string coordinate_text(double v, int decimals) {
    if (!std::isfinite(v)) return "nan";
    // The largest double has 309 digits before the point; with a sign, the point, 12 decimals and
    // the end byte it still fits.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 12), v);
    std::string t = buf;
    // Only zeros after a point may go: "30" printed with 0 decimals would otherwise become "3".
    // With 2 decimals, 30 goes "30.00", "30.", "30".
    if (t.find('.') != std::string::npos) {
        t.erase(t.find_last_not_of('0') + 1);
        if (t.back() == '.') t.pop_back();
    }
    // A small negative value rounds to this: -0.004 to 2 decimals is "-0.00", stripped to "-0".
    if (t == "-0") t = "0";
    return t;
}

std::string offset_text(const Gather& g) { return coordinate_text(g.offset_m, g.coordinate_decimals + 1); }

std::vector<std::string> gather_notes(const Gather& g) {
    std::vector<std::string> notes;
    if (g.traces.size() == 1) notes.emplace_back("1 trace");
    // dvel needs a positive interval; a negative one is usually a byte
    // order or a unit read wrongly, so it is given as read.
    if (g.dt == 0.0f) notes.emplace_back("interval 0");
    // A NaN interval compares false with everything, so it needs the isfinite test to be noted.
    if (g.dt < 0.0f || !std::isfinite(g.dt)) notes.push_back("interval " + number_text(g.dt) + " s");
    // A single trace has equal elevations by nature and already has its own note.
    if (g.traces.size() > 1 && g.elevation_min == g.elevation_max) notes.emplace_back("elevations all equal");
    if (g.zero_scalar_traces > 0)
        notes.push_back("zero scalars on " + counted(g.zero_scalar_traces, "trace"));
    if (g.several_sources) notes.emplace_back("several sources");
    if (g.offset_m > 100000.0) notes.emplace_back("offset over 100 km");
    if (g.traces.size() > static_cast<std::size_t>(dvel::kMaxTraces))
        notes.push_back("more than " + std::to_string(dvel::kMaxTraces) + " traces");
    return notes;
}

std::string key_ranges(std::vector<long long> keys) {
    std::sort(keys.begin(), keys.end());
    // unique drops only neighbouring duplicates, so the sort must come first.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string text;
    for (std::size_t i = 0; i < keys.size();) {
        // i and j are the first and last index of a run. Keys 5, 1, 2, 3, 2 become 1, 2, 3, 5 and
        // give "1-3, 5". The keys[j] + 1 below can't overflow, as a larger key follows it.
        std::size_t j = i;
        while (j + 1 < keys.size() && keys[j + 1] == keys[j] + 1) ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(keys[i]);
        if (j > i) text += "-" + std::to_string(keys[j]);
        i = j + 1;
    }
    return text;
}

std::string keys_text(const std::vector<long long>& keys) {
    return (keys.size() == 1 ? "key " : "keys ") + key_ranges(keys);
}

std::string notes_summary(const std::vector<Gather>& gathers) {
    std::vector<std::pair<std::string, std::vector<long long>>> groups;  // in order of first appearance
    std::size_t noted = 0;
    for (const Gather& g : gathers) {
        const std::vector<std::string> notes = gather_notes(g);
        if (!notes.empty()) ++noted;
        for (const std::string& n : notes) {
            // Notes group by their exact text, so "zero scalars on 3 traces" and "zero scalars on
            // 4 traces" get separate lines.
            auto it =
                std::find_if(groups.begin(), groups.end(), [&n](const auto& x) { return x.first == n; });
            if (it == groups.end()) {
                groups.push_back({n, {}});
                // push_back may move the groups and invalidate iterators, so it is taken afresh.
                it = groups.end() - 1;
            }
            it->second.push_back(g.key);
        }
    }
    if (noted == 0) return {};
    std::string text = "vspsurvey: " + std::to_string(noted) + " of " +
                       counted(static_cast<long long>(gathers.size()), "gather") +
                       (noted == 1 ? " has" : " have") + " notes (column notes of gathers.csv):\n";
    for (const auto& [note, keys] : groups) text += "  " + note + ": " + keys_text(keys) + "\n";
    return text;
}

namespace {

// Input:  text a cell. Output: it as a CSV cell: quoted, its quotes
//         doubled, where it holds a comma, quote or line end.
std::string csv_cell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string q = "\"";
    for (const char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Input:  notes. Output: them joined by "; ".
std::string joined(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& n : notes) text += (text.empty() ? "" : "; ") + n;
    return text;
}

// The fields of one gather's row, in header order.
std::vector<std::string> row_fields(const Gather& g) {
    const int d = g.coordinate_decimals;
    // One cell per header column: inventory_table sizes its widths from the header row and indexes
    // them by these cells.
    return {std::to_string(g.key),  std::to_string(g.traces.size()), std::to_string(g.ns),
            number_text(g.dt),      coordinate_text(g.source_x, d),  coordinate_text(g.source_y, d),
            offset_text(g),         number_text(g.elevation_min),    number_text(g.elevation_max),
            joined(gather_notes(g))};
}

// The column names of kInventoryHeader, in order.
std::vector<std::string> header_fields() {
    std::vector<std::string> names;
    std::string_view rest = kInventoryHeader;
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
        names.emplace_back(rest.substr(0, comma));
    // The last name has no comma after it, so the loop leaves it in rest.
    names.emplace_back(rest);
    return names;
}

}  // namespace

std::string inventory_csv(const std::vector<Gather>& gathers) {
    std::string text = std::string(kInventoryHeader) + "\n";
    for (const Gather& g : gathers) {
        const std::vector<std::string> f = row_fields(g);
        for (std::size_t i = 0; i < f.size(); ++i) text += (i ? "," : "") + csv_cell(f[i]);
        text += '\n';
    }
    return text;
}

std::string inventory_table(const std::vector<Gather>& gathers) {
    std::vector<std::vector<std::string>> rows{header_fields()};
    for (const Gather& g : gathers) rows.push_back(row_fields(g));
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& r : rows)
        for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
    std::string text;
    for (const auto& r : rows) {
        std::string line;
        // Stops before the notes, which are last and stay unpadded.
        for (std::size_t i = 0; i + 1 < r.size(); ++i)
            line += (i ? "  " : "") + std::string(width[i] - r[i].size(), ' ') + r[i];
        line += "  " + r.back();
        // A gather without notes would otherwise end in the two separating blanks.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    return text;
}

}  // namespace vspsurvey

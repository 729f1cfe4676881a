#include "vspsurvey/inventory.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "fields/errors.h"

namespace vspsurvey {

const char* const kInventoryHeader =
    "key,traces,samples,interval_s,source_x,source_y,offset_m,elevation_min,elevation_max";

std::string number_text(double v) {
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

namespace {

// The fields of one gather's row, in header order.
std::vector<std::string> row_fields(const Gather& g) {
    return {std::to_string(g.key),   std::to_string(g.traces.size()), std::to_string(g.ns),
            number_text(g.dt),       number_text(g.source_x),         number_text(g.source_y),
            number_text(g.offset_m), number_text(g.elevation_min),    number_text(g.elevation_max)};
}

// The column names of kInventoryHeader, in order.
std::vector<std::string> header_fields() {
    std::vector<std::string> names;
    std::string_view rest = kInventoryHeader;
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
        names.emplace_back(rest.substr(0, comma));
    names.emplace_back(rest);
    return names;
}

}  // namespace

std::string inventory_csv(const std::vector<Gather>& gathers) {
    std::string text = std::string(kInventoryHeader) + "\n";
    for (const Gather& g : gathers) {
        const std::vector<std::string> f = row_fields(g);
        for (std::size_t i = 0; i < f.size(); ++i) text += (i ? "," : "") + f[i];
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
        for (std::size_t i = 0; i < r.size(); ++i) {
            text += (i ? "  " : "") + std::string(width[i] - r[i].size(), ' ') + r[i];
        }
        text += '\n';
    }
    return text;
}

}  // namespace vspsurvey

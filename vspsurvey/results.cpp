#include "vspsurvey/results.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "common/atomic_file.h"
#include "common/process.h"
#include "fields/errors.h"
#include "vspsurvey/inventory.h"

namespace vspsurvey {

const char* const kSurveyHeader =
    "key,source_x,source_y,offset_m,frequency_hz,velocity_m_s,uncertainty_m_s,semblance";
const char* const kQColumns =
    ",q_spectral_ratio,q_dispersion,q_spectral_ratio_low,q_spectral_ratio_high,q_dispersion_low,"
    "q_dispersion_high,q_history,q_history_low,q_history_high,notes";

std::vector<std::vector<std::string>> history_rows(const std::string& path, long long offset) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fields::InputError("vspsurvey: " + path + ": cannot be read");
    in.seekg(offset);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        if (row.empty()) continue;
        if (row.size() != 6)
            throw fields::InputError("vspsurvey: " + path + ": a row of " + std::to_string(row.size()) +
                                     " values where dvel writes 6: " + line);
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// Input:  v a number of vspq.json. Output: its shortest plain decimal that
//         reads back as the same double ("31.5").
std::string json_number_text(double v) {
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// Input:  j a number or null. Output: its value, nothing for null.
std::optional<double> json_value(const nlohmann::json& j) {
    if (j.is_null()) return std::nullopt;
    return j.get<double>();
}

// Input:  j an estimate of vspq.json. Output: its Q, interval and misfit.
QValue q_value(const nlohmann::json& j) {
    QValue v;
    v.q = json_value(j.at("q"));
    if (j.contains("ci95")) {
        const nlohmann::json& ci = j.at("ci95");
        v.low = json_value(ci.at(0));
        v.high = json_value(ci.at(1));
    }
    if (j.contains("misfit")) {
        const nlohmann::json& m = j.at("misfit");
        v.misfit = json_value(m.at("reduced_chi2"));
        v.limit = json_value(m.at("limit"));
        v.rejected = m.at("poor").get<bool>();
    }
    return v;
}

// Input:  v an optional value. Output: its text for survey.csv, empty
//         when there is none.
std::string cell(const std::optional<double>& v) { return v ? json_number_text(*v) : std::string(); }

// Input:  v a value, decimals. Output: v to that many places, zeros that
//         carry nothing dropped; empty when there is no value.
std::string cell(const std::optional<double>& v, int decimals) {
    if (!v) return {};
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, *v);
    std::string t = buf;
    if (t.find('.') != std::string::npos) {
        t.erase(t.find_last_not_of('0') + 1);
        if (t.back() == '.') t.pop_back();
    }
    return t == "-0" ? "0" : t;
}

// Input:  e an estimate. Output: its Q, low and high cells of survey.csv:
//         to the places that resolve a twentieth of its interval,
//             decimals = ceil(-log10((high - low) / 20)), at least 0,
//         (digits beyond tell nothing of the measurement); shortest
//         form where the interval is open.
std::vector<std::string> q_cells(const QValue& e) {
    if (e.low && e.high && std::isfinite(*e.low) && std::isfinite(*e.high) && *e.high > *e.low) {
        const int decimals =
            std::clamp(static_cast<int>(std::ceil(-std::log10((*e.high - *e.low) / 20.0))), 0, 12);
        return {cell(e.q, decimals), cell(e.low, decimals), cell(e.high, decimals)};
    }
    return {cell(e.q), cell(e.low), cell(e.high)};
}

// Input:  name the estimate ("dispersion"), e the estimate.
// Output: its Q, low and high cells of survey.csv; empty when vspq
//         rejected its fit, which `notes` then gains with its Q and misfit.
std::vector<std::string> result_cells(const std::string& name, const QValue& e,
                                      std::vector<std::string>& notes) {
    std::vector<std::string> cells = q_cells(e);
    if (!e.rejected) return cells;
    notes.push_back(name + " Q " + (cells[0].empty() ? std::string("unbounded") : cells[0]) +
                    " rejected: misfit " + cell(e.misfit) + " above " + cell(e.limit));
    return {"", "", ""};
}

// Input:  text a cell. Output: it as a CSV cell, quoted (its quotes
//         doubled) where it holds a comma, quote or line end.
std::string csv_text(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

QResults read_q(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw fields::InputError("vspsurvey: " + path + ": cannot be read");
    try {
        const nlohmann::json j = nlohmann::json::parse(in);
        QResults q{q_value(j.at("q_spectral_ratio")), q_value(j.at("q_dispersion")), std::nullopt};
        if (j.contains("q_dispersion_history")) q.history = q_value(j.at("q_dispersion_history"));
        return q;
    } catch (const nlohmann::json::exception& e) {
        throw fields::InputError("vspsurvey: " + path + ": not the results vspq writes: " + e.what());
    }
}

void q_values(const std::string& path, std::string& spectral_ratio, std::string& dispersion) {
    const QResults q = read_q(path);
    spectral_ratio = cell(q.spectral_ratio.q);
    dispersion = cell(q.dispersion.q);
}

std::optional<std::string> plain_decimal(std::string_view text) {
    // The digits of the number and where its point stands among them:
    // value = 0.DIGITS x 10^(point), sign apart.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits;
    long long point = 0;
    bool seen_point = false, any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !seen_point) {
            seen_point = true;
        } else if (c >= '0' && c <= '9') {
            any = true;
            digits += c;
            if (!seen_point) ++point;
        } else {
            break;
        }
    }
    if (!any) return std::nullopt;
    if (i < text.size()) {
        const char e = text[i];
        if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return std::nullopt;
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        long long exponent = 0;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9' || exponent > 100000) return std::nullopt;
            exponent = exponent * 10 + (text[i] - '0');
        }
        point += exp_negative ? -exponent : exponent;
    }
    // Leading zeros carry no digit: each moves the point one place left.
    std::size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    if (lead == digits.size()) return std::string("0");
    digits.erase(0, lead);
    point -= static_cast<long long>(lead);
    // Trailing zeros after the point carry none either.
    while (digits.size() > 0 && static_cast<long long>(digits.size()) > point && digits.back() == '0')
        digits.pop_back();
    std::string out = negative ? "-" : "";
    const auto n = static_cast<long long>(digits.size());
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= n) {
        out += digits + std::string(static_cast<std::size_t>(point - n), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

SurveyTable survey_table(const std::vector<Gather>& gathers, const std::string& outdir, const Analysis& a,
                         const std::map<long long, std::uint64_t>& traces) {
    const bool with_q = !a.vspq.empty();
    SurveyTable t;
    t.csv = std::string(kSurveyHeader) + (with_q ? kQColumns : "") + "\n";
    for (const Gather& g : gathers) {
        const auto made_of = traces.find(g.key);
        if (made_of == traces.end()) continue;
        const std::string dir = outdir + "/" + gather_dir_name(g.key);
        const GatherState s = read_state(dir, a, made_of->second);
        if (s.kind != GatherState::complete) continue;
        if (!s.plots_missing.empty()) t.plots_missing.push_back(g.key);
        GatherResults r;
        r.key = g.key;
        r.offset_m = g.offset_m;
        std::string q;
        if (with_q) {
            r.q = read_q(dir + "/" + names::vspq_json);
            std::vector<std::string> notes;
            const std::vector<std::string> sr = result_cells("spectral ratio", r.q->spectral_ratio, notes),
                                           d = result_cells("dispersion", r.q->dispersion, notes);
            std::vector<std::string> h(3);
            if (r.q->history) {
                h = result_cells("history", *r.q->history, notes);
            } else {
                const std::string why = history_unfit(dir + "/" + names::history, s.history_offset);
                notes.push_back("no history Q: " + (why.empty() ? "vspq ran without dvel.his" : why));
            }
            std::string note_text;
            for (const std::string& n : notes) note_text += (note_text.empty() ? "" : "; ") + n;
            if (r.q->spectral_ratio.rejected || r.q->dispersion.rejected ||
                (r.q->history && r.q->history->rejected))
                t.rejected_q.push_back(g.key);
            q = "," + sr[0] + "," + d[0] + "," + sr[1] + "," + sr[2] + "," + d[1] + "," + d[2] + "," + h[0] +
                "," + h[1] + "," + h[2] + "," + csv_text(note_text);
        }
        const std::string lead = std::to_string(g.key) + "," +
                                 coordinate_text(g.source_x, g.coordinate_decimals) + "," +
                                 coordinate_text(g.source_y, g.coordinate_decimals) + "," + offset_text(g);
        const std::string history = dir + "/" + names::history;
        for (const auto& row : history_rows(history, s.history_offset)) {
            std::optional<std::string> v[4];
            for (int i = 0; i < 4; ++i) {
                v[i] = plain_decimal(row[static_cast<std::size_t>(i)]);
                if (!v[i])
                    throw fields::InputError("vspsurvey: " + history + ": '" +
                                             row[static_cast<std::size_t>(i)] +
                                             "' where dvel writes a number");
            }
            // dvel writes a row of zeros where the semblance peaked at an
            // end of the velocity range: no velocity was measured there.
            const bool measured = *v[1] != "0";
            if (measured) r.velocities.emplace_back(std::stod(*v[0]), std::stod(*v[1]));
            t.csv +=
                lead + "," + *v[0] + "," + (measured ? *v[1] + "," + *v[2] + "," + *v[3] : ",,") + q + "\n";
        }
        if (r.velocities.empty()) t.without_velocity.push_back(g.key);
        t.gathers.push_back(std::move(r));
    }
    return t;
}

std::optional<std::pair<double, double>> q_axis_range(const std::vector<QValue>& estimates) {
    std::vector<double> qs;
    double low = 0.0, high = 0.0;
    for (const QValue& e : estimates) {
        if (!e.q || !std::isfinite(*e.q)) continue;
        if (qs.empty()) low = high = *e.q;
        qs.push_back(*e.q);
        for (const auto& v : {e.q, e.low, e.high}) {
            if (!v || !std::isfinite(*v)) continue;
            low = std::min(low, *v);
            high = std::max(high, *v);
        }
    }
    if (qs.empty()) return std::nullopt;
    std::sort(qs.begin(), qs.end());
    const std::size_t n = qs.size();
    const double median = n % 2 ? qs[n / 2] : 0.5 * (qs[n / 2 - 1] + qs[n / 2]);
    // At least +-10 % of the median; of 1 where the median is 0.
    const double half = median != 0.0 ? 0.1 * std::fabs(median) : 1.0;
    low = std::min(low, median - half);
    high = std::max(high, median + half);
    const double margin = 0.05 * (high - low);
    return std::make_pair(low - margin, high + margin);
}

std::optional<std::pair<double, double>> offset_axis_range(const std::vector<double>& offsets) {
    std::optional<std::pair<double, double>> range;
    for (const double x : offsets) {
        if (!std::isfinite(x)) continue;
        if (!range)
            range = std::make_pair(x, x);
        else
            range = std::make_pair(std::min(range->first, x), std::max(range->second, x));
    }
    if (!range) return range;
    const double span = range->second - range->first;
    const double margin = span > 0.0
                              ? kOffsetMargin * span
                              : std::max(kSingleOffsetMargin * std::fabs(range->first), kSingleOffsetMetres);
    return std::make_pair(range->first - margin, range->second + margin);
}

namespace {

// The figure's script and data in OUTDIR while gnuplot runs (one run at a
// time holds OUTDIR; a file a killed run left is written over by the next).
constexpr const char* kPlotScript = ".vspsurvey-plot.gp";
constexpr const char* kPlotData = ".vspsurvey-plot.dat";

// Seconds gnuplot may take before it is stopped and the figure given up.
constexpr int kGnuplotSeconds = 120;

// Input:  text from outside (a file name, an argument). Output: it as a
//         gnuplot single-quoted string: a quote doubled, control characters
//         and backslashes (which some terminals read) as '?'.
std::string gnuplot_quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\'')
            q += "''";
        else if (u < 0x20 || u == 0x7f || c == '\\')
            q += '?';
        else
            q += c;
    }
    return q + "'";
}

// Input:  v a value. Output: it for gnuplot's data file, shortest form.
std::string data_number(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

// The data block of one Q estimate of every gather: offset, Q, and the
// ends of its interval (an end vspq left open drawn to the axis's edge).
std::string q_block(const SurveyTable& table, QValue QResults::*which,
                    const std::pair<double, double>& axis) {
    std::string data;
    for (const GatherResults& g : table.gathers) {
        if (!g.q) continue;
        const QValue& v = (*g.q).*which;
        if (!v.q || !std::isfinite(*v.q) || v.rejected) continue;
        const double low = v.low && std::isfinite(*v.low) ? *v.low : axis.first;
        const double high = v.high && std::isfinite(*v.high) ? *v.high : axis.second;
        data += data_number(g.offset_m) + " " + data_number(*v.q) + " " + data_number(low) + " " +
                data_number(high) + "\n";
    }
    return data;
}

}  // namespace

void survey_plot(const SurveyTable& table, const FigureTitle& title, const std::string& output,
                 std::string& script, std::string& data) {
    // Block 0: the velocities, a blank line between gathers so that each
    // is a curve of its own; blocks 1 and 2: Q by spectral ratio and from
    // dispersion (two blank lines between blocks).
    data.clear();
    for (const GatherResults& g : table.gathers) {
        if (g.velocities.empty()) continue;
        for (const auto& [f, v] : g.velocities)
            data += data_number(f) + " " + data_number(v) + " " + data_number(g.offset_m) + "\n";
        data += "\n";
    }
    // The axis shows the Q of a rejected fit, not its interval: it is marked,
    // not measured.
    std::vector<QValue> estimates;
    std::string rejected;
    std::vector<double> offsets;
    for (const GatherResults& g : table.gathers) {
        if (!g.q) continue;
        for (const QValue& e : {g.q->spectral_ratio, g.q->dispersion}) {
            if (!e.rejected) {
                estimates.push_back(e);
            } else if (e.q && std::isfinite(*e.q)) {
                estimates.push_back({e.q, std::nullopt, std::nullopt});
                rejected += data_number(g.offset_m) + " " + data_number(*e.q) + "\n";
            }
        }
        offsets.push_back(g.offset_m);
    }
    const auto axis = q_axis_range(estimates);
    std::string sr, disp;
    if (axis) {
        sr = q_block(table, &QResults::spectral_ratio, *axis);
        disp = q_block(table, &QResults::dispersion, *axis);
    }
    const bool q_panel = !sr.empty() || !disp.empty() || !rejected.empty();
    data += "\n" + (sr.empty() ? "NaN NaN NaN NaN\n" : sr) + "\n\n" +
            (disp.empty() ? "NaN NaN NaN NaN\n" : disp) + "\n\n" +
            (rejected.empty() ? "NaN NaN\n" : rejected);
    for (const GatherResults& g : table.gathers)
        if (!g.q && !g.velocities.empty()) offsets.push_back(g.offset_m);
    const auto offset_axis = offset_axis_range(offsets);

    const std::vector<std::string>& p = title.params;
    const auto param = [&p](std::size_t i) { return i < p.size() ? p[i] : std::string("?"); };
    const std::string name = title.survey.substr(title.survey.rfind('/') + 1);
    const std::string heading = name + ": window " + param(0) + " to " + param(1) + " m, " + param(5) +
                                " to " + param(6) + " Hz every " + param(7) + " Hz, bandwidth " + param(8) +
                                " Hz";
    const std::string file = gnuplot_quoted(kPlotData);
    script = "set terminal pngcairo size 1200," + std::string(q_panel ? "1000" : "700") +
             " noenhanced\n"
             "set output " +
             gnuplot_quoted(output) +
             "\n"
             "set key off\n"
             "set grid\n"
             // A margin on every axis: no point on the frame.
             "set offsets graph 0.04, graph 0.04, graph 0.06, graph 0.06\n"
             "set palette rgb 33,13,10\n"
             "set colorbox\n"
             "set cblabel 'source offset (m)'\n";
    if (offset_axis)
        script += "set cbrange [" + data_number(offset_axis->first) + ":" + data_number(offset_axis->second) +
                  "]\n";
    if (q_panel) script += "set multiplot layout 2,1 title " + gnuplot_quoted(heading) + "\n";
    script += "set title " +
              gnuplot_quoted(q_panel ? std::string("Phase velocity of every gather, coloured by offset")
                                     : "Phase velocity of every gather: " + heading) +
              "\n"
              "set xlabel 'frequency (Hz)'\n"
              "set ylabel 'phase velocity (m/s)'\n"
              "plot " +
              file + " index 0 using 1:2:3 with linespoints pt 7 ps 0.6 lc palette\n";
    if (q_panel) {
        script +=
            "set title 'Q against source offset, with 95 % intervals'\n"
            "set xlabel 'source offset (m)'\n"
            "set ylabel 'Q'\n"
            "unset colorbox\n"
            "set key on\n"
            "set offsets 0, 0, 0, 0\n"
            "set xrange [" +
            data_number(offset_axis->first) + ":" + data_number(offset_axis->second) +
            "]\n"
            "set yrange [" +
            data_number(axis->first) + ":" + data_number(axis->second) + "]\n";
        std::string plots;
        if (!sr.empty())
            plots +=
                file +
                " index 1 using 1:2:3:4 with yerrorbars pt 6 ps 1.8 lc rgb '#1f77b4' title 'spectral ratio'";
        if (!disp.empty())
            plots += std::string(plots.empty() ? "" : ", \\\n     ") + file +
                     " index 2 using 1:2:3:4 with yerrorbars pt 5 lc rgb '#d62728' title 'dispersion'";
        if (!rejected.empty())
            plots +=
                std::string(plots.empty() ? "" : ", \\\n     ") + file +
                " index 3 using 1:2 with points pt 2 ps 1.5 lc rgb '#7f7f7f' title 'rejected fit (misfit: "
                "constant Q does not describe the data)'";
        script += "plot " + plots + "\nunset multiplot\n";
    }
}

void remove_plot_files(const std::string& outdir) {
    for (const char* name : {kPlotScript, kPlotData}) {
        const std::string path = outdir + "/" + name;
        ::unlink(path.c_str());
    }
}

std::string draw_survey(const std::string& outdir, const SurveyTable& table, const FigureTitle& title) {
    bool any = false;
    for (const GatherResults& g : table.gathers) any = any || !g.velocities.empty();
    if (table.gathers.empty()) return "no gather complete";
    if (!any) return "no gather gave a velocity (dvel aborted at every frequency of every gather)";
    const std::string gnuplot = common::on_path("gnuplot");
    if (gnuplot.empty()) return "gnuplot not found on PATH";
    // gnuplot writes the figure's temporary, which is renamed over
    // survey.png only when gnuplot succeeded.
    std::optional<common::AtomicFile> figure;
    const std::string script_path = outdir + "/" + kPlotScript;
    const std::string data_path = outdir + "/" + kPlotData;
    try {
        figure.emplace(outdir + "/survey.png");
        std::string script, data;
        const std::string& temporary = figure->path();
        survey_plot(table, title, temporary.substr(temporary.rfind('/') + 1), script, data);
        common::write_file(script_path, script);
        common::write_file(data_path, data);
    } catch (const fields::Error& e) {
        ::unlink(script_path.c_str());
        return e.what();
    }
    common::Launch l;
    l.program = gnuplot;
    l.args = {kPlotScript};
    l.cwd = outdir;
    l.capture_err = true;
    l.time_limit = std::chrono::seconds(kGnuplotSeconds);
    common::Ending e;
    std::string failure;
    try {
        e = common::run(l);
    } catch (const fields::Error& x) {
        failure = x.what();
    }
    ::unlink(script_path.c_str());
    ::unlink(data_path.c_str());
    if (!failure.empty()) return failure;
    struct stat st {};
    if (e.status != 0 || e.timed_out || ::stat(figure->path().c_str(), &st) != 0 || st.st_size == 0) {
        const std::string said = common::last_line(e.err);
        return "gnuplot " + common::describe(e) + (said.empty() ? "" : " (it said: " + said + ")");
    }
    try {
        figure->commit();
    } catch (const fields::Error& x) {
        return x.what();
    }
    return {};
}

}  // namespace vspsurvey

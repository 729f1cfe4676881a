#include "vspsurvey/results.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fields/errors.h"
#include "vspsurvey/inventory.h"
#include "vspsurvey/programs.h"
#include "vspsurvey/spawn.h"

namespace vspsurvey {

const char* const kSurveyHeader =
    "key,source_x,source_y,offset_m,frequency_hz,velocity_m_s,uncertainty_m_s,semblance";
const char* const kQColumns = ",q_spectral_ratio,q_dispersion";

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

void q_values(const std::string& path, std::string& spectral_ratio, std::string& dispersion) {
    std::ifstream in(path);
    if (!in) throw fields::InputError("vspsurvey: " + path + ": cannot be read");
    try {
        const nlohmann::json j = nlohmann::json::parse(in);
        const auto q = [](const nlohmann::json& v) {
            if (v.is_null()) return std::string();
            char buf[32];
            const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>());
            return std::string(buf, ec == std::errc() ? end : buf);
        };
        spectral_ratio = q(j.at("q_spectral_ratio").at("q"));
        dispersion = q(j.at("q_dispersion").at("q"));
    } catch (const nlohmann::json::exception& e) {
        throw fields::InputError("vspsurvey: " + path + ": not the results vspq writes: " + e.what());
    }
}

std::string survey_csv(const std::vector<Gather>& gathers, const std::string& outdir, const Analysis& a) {
    const bool with_q = !a.vspq.empty();
    std::string text = std::string(kSurveyHeader) + (with_q ? kQColumns : "") + "\n";
    for (const Gather& g : gathers) {
        const std::string dir = outdir + "/" + gather_dir_name(g.key);
        const GatherState s = read_state(dir, a);
        if (s.kind != GatherState::complete) continue;
        std::string q;
        if (with_q) {
            std::string sr, disp;
            q_values(dir + "/" + names::vspq_json, sr, disp);
            q = "," + sr + "," + disp;
        }
        const std::string lead = std::to_string(g.key) + "," + number_text(g.source_x) + "," +
                                 number_text(g.source_y) + "," + number_text(g.offset_m);
        for (const auto& row : history_rows(dir + "/" + names::history, s.history_offset))
            text += lead + "," + row[0] + "," + row[1] + "," + row[2] + "," + row[3] + q + "\n";
    }
    return text;
}

namespace {

// The rows of survey.csv without its header line, a blank line between
// gathers so that gnuplot draws each gather's curve on its own.
std::string plot_rows(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line, data, previous;
    std::getline(lines, line);  // the header line
    while (std::getline(lines, line)) {
        const std::string key = line.substr(0, line.find(','));
        if (!data.empty() && key != previous) data += '\n';
        previous = key;
        data += line + '\n';
    }
    return data;
}

}  // namespace

std::string draw_survey(const std::string& outdir, const std::string& csv, bool with_q) {
    const std::string gnuplot = on_path("gnuplot");
    if (gnuplot.empty()) return "gnuplot not found on PATH";
    std::string script = "set terminal pngcairo size 1200," + std::string(with_q ? "1000" : "700") +
                         "\n"
                         "set output 'survey.png.part'\n"
                         "set datafile separator ','\n"
                         "set key off\n"
                         "set grid\n"
                         "set palette rgb 33,13,10\n"
                         "set cblabel 'source offset (m)'\n";
    if (with_q) script += "set multiplot layout 2,1\n";
    script +=
        "set title 'Phase velocity of every gather'\n"
        "set xlabel 'frequency (Hz)'\n"
        "set ylabel 'phase velocity (m/s)'\n"
        "plot '.vspsurvey-plot.dat' using 5:($6 > 0 ? $6 : NaN):4 with linespoints pt 7 ps 0.6 lc palette\n";
    if (with_q)
        script +=
            "set title 'Q against source offset'\n"
            "set xlabel 'source offset (m)'\n"
            "set ylabel 'Q'\n"
            "unset colorbox\n"
            "set key on\n"
            "plot '.vspsurvey-plot.dat' using 4:9 with points pt 7 title 'spectral ratio', \\\n"
            "     '' using 4:10 with points pt 5 title 'dispersion'\n"
            "unset multiplot\n";
    const std::string script_path = outdir + "/.vspsurvey-plot.gp";
    const std::string data_path = outdir + "/.vspsurvey-plot.dat";
    try {
        write_text_atomically(script_path, script);
        write_text_atomically(data_path, plot_rows(csv));
    } catch (const fields::Error& e) {
        ::unlink(script_path.c_str());
        return e.what();
    }
    Launch l;
    l.program = gnuplot;
    l.args = {".vspsurvey-plot.gp"};
    l.cwd = outdir;
    l.err = outdir + "/.vspsurvey-plot.err";
    const Ending e = run(l);
    const std::string said = last_line(l.err);
    ::unlink(script_path.c_str());
    ::unlink(data_path.c_str());
    ::unlink(l.err.c_str());
    const std::string part = outdir + "/survey.png.part";
    if (e.status != 0 || ::access(part.c_str(), F_OK) != 0) {
        ::unlink(part.c_str());
        return "gnuplot " + describe(e) + (said.empty() ? "" : ": " + said);
    }
    if (::rename(part.c_str(), (outdir + "/survey.png").c_str()) != 0)
        return "survey.png cannot be renamed into place";
    return {};
}

}  // namespace vspsurvey

#include "vspsurvey/results.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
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

std::string survey_csv(const std::vector<Gather>& gathers, const std::string& outdir, const Analysis& a,
                       const std::map<long long, std::uint64_t>& traces) {
    const bool with_q = !a.vspq.empty();
    std::string text = std::string(kSurveyHeader) + (with_q ? kQColumns : "") + "\n";
    for (const Gather& g : gathers) {
        const auto made_of = traces.find(g.key);
        if (made_of == traces.end()) continue;
        const std::string dir = outdir + "/" + gather_dir_name(g.key);
        const GatherState s = read_state(dir, a, made_of->second);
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

// The figure's script and data in OUTDIR while gnuplot runs (one run at a
// time holds OUTDIR; a file a killed run left is written over by the next).
constexpr const char* kPlotScript = ".vspsurvey-plot.gp";
constexpr const char* kPlotData = ".vspsurvey-plot.dat";

// Seconds gnuplot may take before it is stopped and the figure given up.
constexpr int kGnuplotSeconds = 120;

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

// The gnuplot script drawing the figure into the file `output`, the data
// read from kPlotData in its directory.
std::string plot_script(bool with_q, const std::string& output) {
    std::string script = "set terminal pngcairo size 1200," + std::string(with_q ? "1000" : "700") +
                         "\n"
                         "set output '" +
                         output.substr(output.rfind('/') + 1) +
                         "'\n"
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
        "plot '" +
        std::string(kPlotData) + "' using 5:($6 > 0 ? $6 : NaN):4 with linespoints pt 7 ps 0.6 lc palette\n";
    if (with_q)
        script +=
            "set title 'Q against source offset'\n"
            "set xlabel 'source offset (m)'\n"
            "set ylabel 'Q'\n"
            "unset colorbox\n"
            "set key on\n"
            "plot '" +
            std::string(kPlotData) +
            "' using 4:9 with points pt 7 title 'spectral ratio', \\\n"
            "     '' using 4:10 with points pt 5 title 'dispersion'\n"
            "unset multiplot\n";
    return script;
}

}  // namespace

void remove_plot_files(const std::string& outdir) {
    for (const char* name : {kPlotScript, kPlotData}) {
        const std::string path = outdir + "/" + name;
        ::unlink(path.c_str());
        ::unlink((path + ".part").c_str());
    }
}

std::string draw_survey(const std::string& outdir, const std::string& csv, bool with_q) {
    const std::string gnuplot = common::on_path("gnuplot");
    if (gnuplot.empty()) return "gnuplot not found on PATH";
    // gnuplot writes the figure's temporary, which is renamed over
    // survey.png only when gnuplot succeeded.
    std::optional<common::AtomicFile> figure;
    const std::string script_path = outdir + "/" + kPlotScript;
    const std::string data_path = outdir + "/" + kPlotData;
    try {
        figure.emplace(outdir + "/survey.png");
        common::write_file(script_path, plot_script(with_q, figure->path()));
        common::write_file(data_path, plot_rows(csv));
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
        return "gnuplot " + common::describe(e) + (said.empty() ? "" : ": " + said);
    }
    try {
        figure->commit();
    } catch (const fields::Error& x) {
        return x.what();
    }
    return {};
}

}  // namespace vspsurvey

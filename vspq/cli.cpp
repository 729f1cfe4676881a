#include "vspq/cli.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <ostream>

#include "fields/errors.h"
#include "vspq/analysis.h"
#include "vspq/gather.h"
#include "vspq/history.h"
#include "vspq/outputs.h"
#include "vspq/picks_file.h"

namespace vspq {
namespace {

// Input:  what (option or argument name, for messages), text.
// Output: the finite number the whole text spells.
double parse_number(const std::string& what, const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        throw fields::UsageError(what + ": '" + text + "' is not a number");
    return v;
}

}  // namespace

std::string help_text() {
    return "vspq: attenuation (Q) and phase velocity of the direct arrival of a VSP\n"
           "\n"
           "usage: vspq [options] GATHER EMIN EMAX\n"
           "\n"
           "The receivers whose elevations lie nearest EMIN and EMAX, and those between,\n"
           "are analysed (the window dvel chooses). Q is measured twice: by spectral\n"
           "ratios (log amplitude spectra of all window traces fitted jointly, their\n"
           "slope in frequency against travel time giving pi/Q) and from the\n"
           "dispersion of the phase velocity (constant-Q model c(f) = c_r (f/f_r)^g,\n"
           "g = arctan(1/Q)/pi).\n"
           "\n"
           "options:\n"
           "  --band FMIN FMAX        analysis band, Hz (default: where the signal stands\n"
           "                          above the noise of a window before the arrival)\n"
           "  --picks FILE            first breaks as 'trace time' lines, time in s (the\n"
           "                          lines unflatn writes; time 0: no pick); default:\n"
           "                          picked by an energy ratio\n"
           "  --gate SECONDS          window length after the pick (default: from the band)\n"
           "  --history FILE          also fit Q to the rows of the last run in a dvel\n"
           "                          history file (dvel.his)\n"
           "  --reference-frequency F reference frequency of c_r, Hz (default: the\n"
           "                          geometric mean of the band)\n"
           "  --json FILE             results (default vspq.json)\n"
           "  --csv FILE              table per frequency (default vspq.csv)\n"
           "  --plot FILE             figure, PNG drawn by gnuplot (default vspq.png)\n"
           "  --no-plot               no figure\n"
           "  -h, --help              this text\n"
           "\n"
           "Each output file is written beside its name and renamed when complete.\n"
           "Exit status: 0 done; 1 bad input or a file that cannot be written (message\n"
           "on standard error); 2 unusable command line; 3 results written but the\n"
           "figure not drawn (gnuplot missing or failed).\n";
}

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> positional;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            o.help = true;
            return o;
        }
        if (a == "--no-plot") {
            o.no_plot = true;
            continue;
        }
        const auto value = [&](const std::string& name) -> const std::string& {
            if (i + 1 >= args.size()) throw fields::UsageError(name + ": a value is required");
            return args[++i];
        };
        if (a == "--band") {
            const double lo = parse_number(a, value(a));
            const double hi = parse_number(a, value(a));
            if (!(lo < hi)) throw fields::UsageError("--band: FMIN must be below FMAX");
            o.fmin = lo;
            o.fmax = hi;
        } else if (a == "--gate") {
            o.gate = parse_number(a, value(a));
            if (!(*o.gate > 0.0)) throw fields::UsageError("--gate: the window length must be above 0 s");
        } else if (a == "--reference-frequency") {
            o.reference_frequency = parse_number(a, value(a));
            if (!(*o.reference_frequency > 0.0))
                throw fields::UsageError("--reference-frequency: the frequency must be above 0 Hz");
        } else if (a == "--picks") {
            o.picks = value(a);
        } else if (a == "--history") {
            o.history = value(a);
        } else if (a == "--json") {
            o.json = value(a);
        } else if (a == "--csv") {
            o.csv = value(a);
        } else if (a == "--plot") {
            o.plot = value(a);
        } else {
            throw fields::UsageError(a + ": unknown option");
        }
    }
    if (positional.size() != 3)
        throw fields::UsageError("GATHER EMIN EMAX expected, " + std::to_string(positional.size()) +
                                 " argument" + (positional.size() == 1 ? "" : "s") + " given");
    o.gather = positional[0];
    o.emin = parse_number("EMIN", positional[1]);
    o.emax = parse_number("EMAX", positional[2]);
    for (const std::string* name : {&o.json, &o.csv, &o.plot})
        if (name->empty()) throw fields::UsageError("an output file name is empty");
    const std::filesystem::path j(o.json), c(o.csv), p(o.plot);
    if (j == c || (!o.no_plot && (j == p || c == p)))
        throw fields::UsageError("--json, --csv and --plot must name different files");
    return o;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options o;
    try {
        o = parse_options(args);
    } catch (const fields::UsageError& e) {
        err << "vspq: " << e.what() << "\nTry 'vspq --help'.\n";
        return kExitUsage;
    }
    if (o.help) {
        out << help_text() << std::flush;
        return out ? kExitOk : kExitFailure;
    }
    try {
        const Gather g = read_window(o.gather, o.emin, o.emax);
        Settings s;
        s.fmin = o.fmin;
        s.fmax = o.fmax;
        s.gate = o.gate;
        s.reference_frequency = o.reference_frequency;
        s.picks_name = o.picks;
        s.history_name = o.history;
        if (!o.picks.empty()) s.picks = read_picks(o.picks, g.records, (g.ns - 1) * g.dt);
        std::vector<HistoryRow> history;
        if (!o.history.empty()) history = read_history(o.history);
        WindowReader traces(g);
        const Results r = analyse(g, traces, s, history);
        write_atomically(o.json, json_text(r, o.gather));
        write_atomically(o.csv, csv_text(r));
        out << summary_text(r) << std::flush;
        if (!o.no_plot) {
            try {
                render_figure(r, o.plot);
            } catch (const PlotError& e) {
                err << e.what() << " (results written to '" << o.json << "' and '" << o.csv << "')\n";
                return kExitNoFigure;
            }
        }
        if (!out) {
            err << "vspq: cannot write standard output\n";
            return kExitFailure;
        }
        return kExitOk;
    } catch (const fields::Error& e) {
        const std::string what = e.what();
        err << (what.rfind("vspq:", 0) == 0 ? "" : "vspq: ") << what << "\n";
    } catch (const std::bad_alloc&) {
        err << "vspq: out of memory\n";
    }
    return kExitFailure;
}

}  // namespace vspq

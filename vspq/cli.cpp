/*
 * Turns a command line into checked options, then carries one measurement from the input files to
 * published results. parse_options fills an Options through the callbacks of the option table,
 * adds the three positional values and refuses clashing file names before the gather is read. run
 * hands these values to analyse, whose Results feed the JSON, the CSV, the figure and the summary.
 * The outputs are created after the analysis has succeeded, under locks on their directories, and
 * committed in one call. Errors other than a failed drawing leave as exceptions, so run itself
 * returns kExitOk or kExitNoFigure.
 */
#include "vspq/cli.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "common/atomic_file.h"
#include "common/dir_lock.h"
#include "common/numbers.h"
#include "common/options.h"
#include "fields/errors.h"
#include "vspq/analysis.h"
#include "vspq/gather.h"
#include "vspq/history.h"
#include "vspq/outputs.h"
#include "vspq/picks_file.h"

namespace vspq {
namespace {

const char* const kHead =
    "vspq: attenuation (Q) and phase velocity of the direct arrival of a VSP\n"
    "\n"
    "usage: vspq [options] GATHER EMIN EMAX\n"
    "\n"
    "The receivers whose elevations lie nearest EMIN and EMAX, and those between,\n"
    "are analysed (the window dvel chooses). Q is measured twice: by spectral\n"
    "ratios (log amplitude spectra of all window traces fitted jointly, their\n"
    "slope in frequency against travel time giving pi/Q) and from the\n"
    "dispersion of the phase velocity (constant-Q model c(f) = c_r (f/f_r)^g,\n"
    "g = arctan(1/Q)/pi).\n";

const char* const kTail =
    "The outputs of a run are written beside their names (NAME.tmp-XXXXXXXX.part,\n"
    "the run's own) and renamed together when all are complete; an output may\n"
    "not be an input or another output. /dev/stdout or a pipe is written in\n"
    "place.\n"
    "Exit status: 0 done; 1 bad input or a file that cannot be written (message\n"
    "on standard error); 2 unusable command line; 3 results written but the\n"
    "figure not drawn (gnuplot missing or failed).\n";

// A positive number of option `name`.
double positive(const std::string& name, const std::string& text, const char* what) {
    const double v = common::parse_real(name, text);
    // Written as a negated comparison so that a NaN is refused along with 0 and negative numbers.
    if (!(v > 0.0)) throw fields::UsageError(name + ": " + what);
    return v;
}

// The option table; each value is checked where it is read.
std::vector<common::Option> option_table(Options& o) {
    // The callbacks hold references into o, so the table must not outlive the Options it fills.
    return {
        {"--band",
         "",
         {"FMIN", "FMAX"},
         "analysis band, Hz (default: where the signal stands\nabove the noise of a window before the "
         "arrival)",
         [&o](const std::vector<std::string>& v) {
             // Both limits are parsed and compared before either is stored, so fmin and fmax are
             // set together or not at all. Equal limits are refused: 30 30 fails, 10 80 passes.
             // The range (0, Nyquist) is left to analyse, since the sampling interval is not known
             // yet.
             const double lo = common::parse_real("--band", v[0]);
             const double hi = common::parse_real("--band", v[1]);
             if (!(lo < hi)) throw fields::UsageError("--band: FMIN must be below FMAX");
             o.fmin = lo;
             o.fmax = hi;
         }},
        common::file_option(
            {"--picks",
             "",
             {"FILE"},
             "first breaks as 'trace time' lines, time in s (the\nlines unflatn writes; time 0: "
             "no pick); default:\n"
             "picked by an energy ratio",
             common::store(o.picks)}),
        {"--gate",
         "",
         {"SECONDS"},
         "window length after the pick (default: from the band)",
         [&o](const std::vector<std::string>& v) {
             o.gate = positive("--gate", v[0], "the window length must be above 0 s");
         }},
        {"--gauge-length",
         "",
         {"G"},
         "a fibre (DAS) gather: divide out the gauge length G m,\n"
         "sinc(pi f G cos(theta) / c) per channel (theta from\n"
         "the geometry, c the moveout velocity); the band stays\n"
         "where that response is above 0.45",
         [&o](const std::vector<std::string>& v) {
             o.gauge_length = positive("--gauge-length", v[0], "the gauge length must be above 0 m");
         }},
        common::file_option({"--history",
                             "",
                             {"FILE"},
                             "also fit Q to the rows of the last run in a dvel\nhistory file (dvel.his)",
                             common::store(o.history)}),
        {"--reference-frequency",
         "",
         {"F"},
         "reference frequency of c_r, Hz (default: the\ngeometric mean of the band)",
         [&o](const std::vector<std::string>& v) {
             o.reference_frequency =
                 positive("--reference-frequency", v[0], "the frequency must be above 0 Hz");
         }},
        common::file_option({"--json", "", {"FILE"}, "results (default vspq.json)", common::store(o.json)}),
        common::file_option(
            {"--csv", "", {"FILE"}, "table per frequency (default vspq.csv)", common::store(o.csv)}),
        common::file_option({"--plot",
                             "",
                             {"FILE"},
                             "figure, PNG drawn by gnuplot (default vspq.png)",
                             common::store(o.plot)}),
        {"--no-plot", "", {}, "no figure", common::flag(o.no_plot)},
        {"--help", "-h", {}, "this text, then stop", nullptr},
    };
}

// Refuses outputs that are one file, or an input: the run would replace
// its own gather, picks or history, or one output would replace another.
void check_output_names(const Options& o) {
    // Points at the names inside o instead of copying them; the lists live no longer than this
    // call.
    struct Named {
        const char* what;
        const std::string* name;
    };
    // The default names are checked too: a gather called vspq.json is refused even when --json is
    // not given.
    std::vector<Named> outputs = {{"--json", &o.json}, {"--csv", &o.csv}};
    // With --no-plot the figure is not written, so its name may coincide with another file.
    if (!o.no_plot) outputs.push_back({"--plot", &o.plot});
    std::vector<Named> inputs = {{"GATHER", &o.gather}};
    // An empty name means that the option was not given.
    if (!o.picks.empty()) inputs.push_back({"--picks", &o.picks});
    if (!o.history.empty()) inputs.push_back({"--history", &o.history});
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Named& out = outputs[i];
        for (const Named& in : inputs)
            if (common::same_file(*out.name, *in.name))
                throw fields::UsageError(std::string(out.what) + " '" + *out.name + "' is the input " +
                                         in.what + ": an output may not replace an input");
        // Comparing with the earlier outputs alone meets each pair once: three outputs give 0 + 1
        // + 2 = 3 comparisons.
        for (std::size_t k = 0; k < i; ++k)
            if (common::same_file(*out.name, *outputs[k].name))
                throw fields::UsageError(std::string(out.what) + " '" + *out.name + "' is the file of " +
                                         outputs[k].what +
                                         ": --json, --csv and --plot must name different files");
    }
    // The figure's name goes into a gnuplot script as a string: a control
    // character (a newline above all) could end it.
    if (!o.no_plot)
        for (const char c : o.plot)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                throw fields::UsageError("--plot: the file name holds a control character");
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::ostream& out) {
    Options o;
    // Members whose option is absent keep the defaults of Options, or stay unset for analyse to
    // choose.
    const auto answer = common::parse_or_answer({"vspq", kHead, kTail}, option_table(o), args, out);
    if (!answer) return std::nullopt;
    const std::vector<std::string>& positional = *answer;
    if (positional.size() != 3)
        throw fields::UsageError("GATHER EMIN EMAX expected, " + std::to_string(positional.size()) +
                                 " argument" + (positional.size() == 1 ? "" : "s") + " given");
    common::check_file_name("GATHER", positional[0]);
    o.gather = positional[0];
    // Elevations may be negative, as in -100 -700, and no order between the two is required here.
    o.emin = common::parse_real("EMIN", positional[1]);
    o.emax = common::parse_real("EMAX", positional[2]);
    // Has to follow the assignment of o.gather and the option parsing, as it compares the final
    // names.
    check_output_names(o);
    return o;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<Options> options = parse_options(args, out);
    if (!options) return kExitOk;
    const Options& o = *options;
    const Gather g = read_window(o.gather, o.emin, o.emax);
    Settings s;
    s.fmin = o.fmin;
    s.fmax = o.fmax;
    s.gate = o.gate;
    s.reference_frequency = o.reference_frequency;
    s.gauge_length = o.gauge_length;
    s.picks_name = o.picks;
    s.history_name = o.history;
    // The gather comes first because the picks are read against its record numbers and the time of
    // its last sample: 1000 samples at 0.002 s end at 999 * 0.002 = 1.998 s. Without --picks the
    // optional stays unset, which is how analyse knows to pick for itself.
    if (!o.picks.empty()) s.picks = read_picks(o.picks, g.records, (g.ns - 1) * g.dt);
    std::vector<HistoryRow> history;
    if (!o.history.empty()) history = read_history(o.history);
    WindowReader traces(g);
    // The reader goes back to the samples of g on every pass, so g must stay alive through this
    // call. A throw here happens before any output has been created.
    const Results r = analyse(g, traces, s, history);

    // One run at a time publishes into a directory: two runs writing the
    // same names would leave one's figure beside the other's tables.
    std::vector<std::string> places = {o.json, o.csv};
    if (!o.no_plot) places.push_back(o.plot);
    // A stream written in place (/dev/stdout, a pipe) publishes nothing in
    // its folder, and /dev is no place for a lock file.
    std::erase_if(places, [](const std::string& p) { return common::written_in_place(p); });
    // Reduces each name to its folder: out/vspq.csv gives out, a bare vspq.csv gives an empty
    // string.
    for (std::string& p : places) p = std::filesystem::path(p).parent_path().string();
    // std::unique drops only adjacent duplicates, hence the sort: out, out, fig becomes fig, out.
    // It also makes runs that share several directories ask for their locks in one order.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    // Declared before the output files, so the locks are destroyed after them and are held past
    // the commit until run ends.
    std::vector<std::unique_ptr<common::DirLock>> locks;
    for (const std::string& dir : places)
        locks.push_back(std::make_unique<common::DirLock>(dir, ".vspq.lock", "vspq", "writing its outputs in",
                                                          "give other output names"));

    // The outputs of this run are published together: JSON, CSV and (when
    // drawn) the figure, or none of them.
    common::AtomicFile json_file(o.json), csv_file(o.csv);
    json_file.write(json_text(r, o.gather));
    csv_file.write(csv_text(r));
    // Optional so that a failed drawing can be dropped while the two tables are still published.
    std::optional<common::AtomicFile> figure;
    std::string no_figure;
    if (!o.no_plot) {
        figure.emplace(o.plot);
        try {
            draw_figure(r, Subject{o.gather, o.emin, o.emax}, *figure);
        } catch (const PlotError& e) {
            // The message is copied, as it is printed after the exception is gone. Only PlotError
            // is absorbed; another exception leaves run before the commit.
            no_figure = e.what();
            figure.reset();
        }
    }
    std::vector<common::AtomicFile*> outputs = {&json_file, &csv_file};
    // The pointer leads into the optional, which must not be reset or refilled before the commit.
    if (figure) outputs.push_back(&*figure);
    common::commit_together(outputs);
    // Follows the commit, so a summary is not printed for a run whose outputs failed to be
    // published.
    out << summary_text(r) << std::flush;
    // Warnings go to the error stream and leave the exit status unchanged.
    for (const std::string& w : r.warnings)
        err << "vspq: warning: gather '" << o.gather << "': " << w << "\n";
    if (!no_figure.empty()) {
        err << no_figure << " (results written to '" << o.json << "' and '" << o.csv << "')\n";
        return kExitNoFigure;
    }
    return kExitOk;
}

}  // namespace vspq

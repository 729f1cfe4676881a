#include "vspsurvey/cli.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "dvel/geometry/geometry.h"
#include "fields/errors.h"
#include "vspsurvey/inventory.h"
#include "vspsurvey/programs.h"
#include "vspsurvey/results.h"
#include "vspsurvey/survey.h"

namespace vspsurvey {
namespace fs = std::filesystem;

std::string help_text() {
    return "vspsurvey: dvel (and vspq) on every gather of a survey, on this machine or on\n"
           "a Slurm cluster\n"
           "\n"
           "usage: vspsurvey [options] SURVEY OUTDIR EMIN EMAX VMIN VMAX NVEL FMIN FMAX DELF BWD\n"
           "       vspsurvey --inventory [options] SURVEY OUTDIR\n"
           "\n"
           "SURVEY is a SEG-Y file (any sample format segy2seg reads) or a trace file\n"
           "(.seg). Its traces are grouped into gathers by a header key, in file order\n"
           "within a gather; each gather is written as OUTDIR/<key>/gather.seg and dvel\n"
           "runs there with the analysis arguments (as for dvel; filtered files deleted,\n"
           "no velocity-scan files). OUTDIR/gathers.csv lists the gathers, with their\n"
           "receiver elevations for choosing EMIN and EMAX; OUTDIR/survey.csv collects\n"
           "the dispersion rows of every gather and OUTDIR/survey.png shows them.\n"
           "\n"
           "options:\n"
           "  --key ffid|source|ensemble|BYTE:WIDTH\n"
           "                          header key that separates the gathers: ffid (bytes\n"
           "                          9-12, the default), source (17-20), ensemble (21-24),\n"
           "                          or a signed integer of WIDTH 2 or 4 at BYTE\n"
           "  --inventory             only write and print the gather inventory, then stop\n"
           "                          (analysis arguments, when given, are ignored)\n"
           "  --engine local|slurm    where the gathers run (default local)\n"
           "  --jobs N                gathers at once with the local engine (default: enough\n"
           "                          to keep every processor busy while runs sleep in dvel's\n"
           "                          8 s closing pauses: processors x (cpu + 8 s) / cpu for\n"
           "                          the mean processor time cpu of the gathers done so far,\n"
           "                          8 to 32 per processor, 8 at the start)\n"
           "  --slurm-partition P     sbatch --partition\n"
           "  --slurm-account A       sbatch --account\n"
           "  --slurm-time T          sbatch --time, per array task\n"
           "  --slurm-array-limit M   at most M array tasks at once on the cluster\n"
           "  --slurm-gathers-per-task K\n"
           "                          gathers each array task runs at once (default 1;\n"
           "                          a few let a task's processor work through dvel's\n"
           "                          8 s closing pauses on small gathers)\n"
           "  --vspq                  also run vspq on every gather; survey.csv gains the\n"
           "                          columns q_spectral_ratio,q_dispersion\n"
           "  --force                 rerun gathers that already completed\n"
           "  --zero-scalars-as-one   SEG-Y input: read an elevation or coordinate scalar\n"
           "                          of 0 as 1 (as segy2seg's option of that name)\n"
           "  -h, --help              this text\n"
           "\n"
           "dvel and vspq are taken from the directory of vspsurvey, else from PATH. A\n"
           "gather is complete when its run ended with status 0 and its marker\n"
           "(vspsurvey.done) was written; rerunning the same command skips complete\n"
           "gathers. A failed gather keeps dvel.out and dvel.err in its directory.\n"
           "Ctrl-C stops the running gathers; those complete stay complete.\n"
           "The slurm engine submits one job array (several when the gathers are more\n"
           "than the cluster's MaxArraySize, each after the one before when\n"
           "--slurm-array-limit is given).\n"
           "\n"
           "Exit status: 0 every gather complete; 1 a gather failed (listed with its\n"
           "reason), bad input, or the run was stopped; 2 unusable command line.\n";
}

namespace {

// The value `text` of option `name` as a whole number of at least `low`.
// Notes:  Throws fields::UsageError naming the option otherwise.
int whole_option(const std::string& name, const std::string& text, int low) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low)
        throw fields::UsageError("vspsurvey: " + name + " " + text +
                                 ": expected a whole number of at least " + std::to_string(low));
    return v;
}

// The analysis arguments must be numbers (dvel reads them from fixed-width
// fields; a word that is no number would fail every gather alike).
void check_params(const std::vector<std::string>& params) {
    static const char* const names[] = {"EMIN", "EMAX", "VMIN", "VMAX", "NVEL",
                                        "FMIN", "FMAX", "DELF", "BWD"};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string& p = params[i];
        char* end = nullptr;
        std::strtod(p.c_str(), &end);
        if (p.empty() || end != p.c_str() + p.size())
            throw fields::UsageError(std::string("vspsurvey: ") + names[i] + " '" + p + "' is not a number");
    }
}

// The hidden subcommand: one gather's processing.
int run_gather_command(const std::vector<std::string>& args, std::ostream& err) {
    try {
        std::string dir;
        Analysis a;
        parse_gather_command({args.begin() + 1, args.end()}, dir, a);
        return run_gather(dir, a);
    } catch (const fields::UsageError& e) {
        err << e.what() << "\n";
        return kExitUsage;
    } catch (const fields::Error& e) {
        err << e.what() << "\n";
        return kExitFailure;
    }
}

// One gather's outcome for the summary.
struct Outcome {
    long long key;
    std::string reason;  // empty: complete
};

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> positional;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        std::string inline_value;
        bool has_inline = false;
        if (const std::size_t eq = a.find('='); eq != std::string::npos) {
            inline_value = a.substr(eq + 1);
            a.resize(eq);
            has_inline = true;
        }
        const auto value = [&]() -> std::string {
            if (has_inline) return inline_value;
            if (i + 1 >= args.size()) throw fields::UsageError("vspsurvey: " + a + ": a value is required");
            return args[++i];
        };
        const std::pair<const char*, bool*> flags[] = {{"--inventory", &o.inventory_only},
                                                       {"--force", &o.force},
                                                       {"--vspq", &o.vspq},
                                                       {"--zero-scalars-as-one", &o.zero_scalars_as_one}};
        const auto flag =
            std::find_if(std::begin(flags), std::end(flags), [&](const auto& f) { return a == f.first; });
        if (a == "-h" || a == "--help") {
            o.help = true;
            return o;
        } else if (flag != std::end(flags)) {
            if (has_inline) throw fields::UsageError("vspsurvey: " + a + " takes no value");
            *flag->second = true;
        } else if (a == "--key") {
            o.key = parse_key(value());
        } else if (a == "--engine") {
            o.engine = value();
            if (o.engine != "local" && o.engine != "slurm")
                throw fields::UsageError("vspsurvey: --engine " + o.engine + ": expected local or slurm");
        } else if (a == "--jobs") {
            o.jobs = whole_option(a, value(), 1);
        } else if (a == "--slurm-partition") {
            o.slurm.partition = value();
        } else if (a == "--slurm-account") {
            o.slurm.account = value();
        } else if (a == "--slurm-time") {
            o.slurm.time = value();
        } else if (a == "--slurm-array-limit") {
            o.slurm.array_limit = whole_option(a, value(), 1);
        } else if (a == "--slurm-gathers-per-task") {
            o.slurm.gathers_per_task = whole_option(a, value(), 1);
        } else if (a == "--slurm-poll") {  // test builds: squeue polling interval, seconds
            o.slurm.poll_seconds = whole_option(a, value(), 0);
        } else if (a == "--dvel") {  // test builds: the dvel to run
            o.dvel = value();
        } else {
            throw fields::UsageError("vspsurvey: unknown option " + a + " (see --help)");
        }
    }
    const std::size_t wanted = 11;
    if (positional.size() != wanted && !(o.inventory_only && positional.size() == 2))
        throw fields::UsageError(
            "vspsurvey: expected SURVEY OUTDIR EMIN EMAX VMIN VMAX NVEL FMIN FMAX DELF BWD" +
            std::string(o.inventory_only ? " (or SURVEY OUTDIR with --inventory)" : "") + ", got " +
            std::to_string(positional.size()) + " arguments (see --help)");
    o.survey = positional[0];
    o.outdir = positional[1];
    o.params.assign(positional.begin() + 2, positional.end());
    if (!o.inventory_only) check_params(o.params);
    return o;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && args[0] == "--run-gather") return run_gather_command(args, err);
    Options o;
    try {
        o = parse_options(args);
    } catch (const fields::UsageError& e) {
        err << e.what() << "\n";
        return kExitUsage;
    }
    if (o.help) {
        out << help_text() << std::flush;
        return out ? kExitOk : kExitFailure;
    }
    try {
        install_stop_handlers();
        SurveyFile survey(o.survey, o.zero_scalars_as_one);
        const std::vector<Gather> gathers = scan_survey(survey, o.key);
        std::error_code ec;
        fs::create_directories(o.outdir, ec);
        if (ec) throw fields::OutputError("vspsurvey: " + o.outdir + ": cannot be created: " + ec.message());
        const std::string outdir = fs::absolute(o.outdir).lexically_normal().string();
        write_text_atomically(outdir + "/gathers.csv", inventory_csv(gathers));
        if (o.inventory_only) {
            out << inventory_table(gathers) << std::flush;
            return out ? kExitOk : kExitFailure;
        }

        Analysis a;
        a.dvel = o.dvel.empty() ? find_program("dvel") : fs::absolute(o.dvel).string();
        if (o.vspq) a.vspq = find_program("vspq");
        a.params = o.params;
        const std::string self = self_path();

        // Split: every gather not already complete written afresh.
        std::vector<Outcome> outcomes;
        std::vector<std::string> todo;
        std::size_t earlier = 0;
        for (const Gather& g : gathers) {
            if (stop_requested()) break;
            const std::string dir = outdir + "/" + gather_dir_name(g.key);
            if (g.traces.size() > static_cast<std::size_t>(dvel::kMaxTraces)) {
                outcomes.push_back(
                    {g.key, std::to_string(g.traces.size()) + " traces, more than dvel's limit of " +
                                std::to_string(dvel::kMaxTraces) + " per gather: not processed"});
                continue;
            }
            fs::create_directories(dir, ec);
            if (ec) throw fields::OutputError("vspsurvey: " + dir + ": cannot be created: " + ec.message());
            if (!o.force && read_state(dir, a).kind == GatherState::complete) {
                ++earlier;
                continue;
            }
            forget_state(dir);
            write_gather(survey, g, dir + "/" + names::gather);
            todo.push_back(dir);
        }

        EngineReport report;
        if (!todo.empty() && !stop_requested()) {
            Progress progress(err, ::isatty(2) == 1, todo.size());
            if (o.engine == "slurm")
                report = run_slurm(todo, outdir, self, a, o.slurm, progress);
            else
                report = run_local(todo, self, a, o.jobs, progress);
        }
        report.interrupted = report.interrupted || stop_requested();

        // Outcomes in key order, the limit failures among them.
        std::size_t complete = 0, pending = 0;
        for (const Gather& g : gathers) {
            if (g.traces.size() > static_cast<std::size_t>(dvel::kMaxTraces)) continue;
            const std::string dir = outdir + "/" + gather_dir_name(g.key);
            const GatherState s = read_state(dir, a);
            if (s.kind == GatherState::complete) {
                ++complete;
            } else if (s.kind == GatherState::failed) {
                outcomes.push_back({g.key, s.reason});
            } else if (const auto it = report.lost.find(dir);
                       it != report.lost.end() && !report.interrupted) {
                outcomes.push_back({g.key, it->second});
            } else {
                ++pending;
            }
        }
        std::sort(outcomes.begin(), outcomes.end(),
                  [](const Outcome& x, const Outcome& y) { return x.key < y.key; });

        const std::string csv = survey_csv(gathers, outdir, a);
        write_text_atomically(outdir + "/survey.csv", csv);
        const std::string figure = complete > 0 ? draw_survey(outdir, csv, o.vspq) : "no gather complete";
        if (!figure.empty()) {
            // A figure of an earlier run would not show this survey.csv.
            std::filesystem::remove(outdir + "/survey.png", ec);
            err << "vspsurvey: " << outdir << "/survey.png not drawn: " << figure
                << " (survey.csv written)\n";
        }

        out << "vspsurvey: " << gathers.size() << " gathers: " << complete << " complete";
        if (earlier > 0) out << " (" << earlier << " from an earlier run)";
        out << ", " << outcomes.size() << " failed";
        if (pending > 0) out << ", " << pending << " not run";
        out << "\n";
        for (const Outcome& f : outcomes) out << "  gather " << f.key << " failed: " << f.reason << "\n";
        out << "results: " << outdir << "/survey.csv\n" << std::flush;
        if (report.interrupted)
            err << "vspsurvey: stopped by a signal: " << pending
                << " gathers not complete; the same command finishes them\n";
        if (!out) {
            err << "vspsurvey: cannot write standard output\n";
            return kExitFailure;
        }
        return outcomes.empty() && !report.interrupted && pending == 0 ? kExitOk : kExitFailure;
    } catch (const fields::UsageError& e) {
        err << e.what() << "\n";
        return kExitUsage;
    } catch (const fields::Error& e) {
        err << e.what() << "\n";
    } catch (const std::bad_alloc&) {
        err << "vspsurvey: out of memory\n";
    }
    return kExitFailure;
}

}  // namespace vspsurvey

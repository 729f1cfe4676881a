#include "vspsurvey/pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>

#include "common/atomic_file.h"
#include "common/dir_lock.h"
#include "dvel/geometry/geometry.h"
#include "fields/errors.h"
#include "vspsurvey/inventory.h"
#include "vspsurvey/programs.h"
#include "vspsurvey/results.h"
#include "vspsurvey/survey.h"

namespace vspsurvey {
namespace fs = std::filesystem;

namespace {

// One gather's outcome for the summary.
struct Outcome {
    long long key;
    std::string reason;  // why it failed
};

// What the split left to run.
struct Split {
    std::vector<std::string> todo;  // directories of the gathers to run
    std::size_t earlier = 0;        // gathers complete from an earlier run
    std::vector<Outcome> refused;   // gathers dvel cannot take
    // The checksum of each gather's gather.seg as split by this run, by key:
    // only a marker of these traces makes a gather complete.
    std::map<long long, std::uint64_t> traces;
};

// How the gathers stand after the engine.
struct Tally {
    std::size_t complete = 0;
    std::size_t pending = 0;        // neither complete nor failed (not run, stopped)
    std::vector<Outcome> failures;  // in key order
};

// Input:  outdir as given. Output: the directory, created when missing,
//         as an absolute path.
// Notes:  Throws fields::OutputError naming it when it cannot be created.
std::string make_outdir(const std::string& outdir) {
    std::error_code ec;
    fs::create_directories(outdir, ec);
    if (ec) throw fields::OutputError("vspsurvey: " + outdir + ": cannot be created: " + ec.message());
    return fs::absolute(outdir).lexically_normal().string();
}

// Input:  g a gather. Output: whether dvel takes that many traces.
bool within_limit(const Gather& g) { return g.traces.size() <= static_cast<std::size_t>(dvel::kMaxTraces); }

// Input:  request. Output: the programs and arguments every gather runs with.
// Notes:  Throws fields::InputError when dvel (or vspq) is not found.
Analysis analysis_for(const SurveyRequest& request) {
    Analysis a;
    a.dvel = request.dvel.empty() ? find_program("dvel") : fs::absolute(request.dvel).string();
    if (request.vspq) a.vspq = find_program("vspq");
    a.params = request.params;
    a.key = key_field(request.key);
    a.zero_scalars_as_one = request.zero_scalars_as_one;
    return a;
}

// split: every gather written afresh as OUTDIR/<key>/gather.seg and its
// checksum taken; those not already complete for these traces (all with
// force) have their earlier status forgotten and are left to run, with the
// reason on `err` where a marker no longer holds; gathers above dvel's
// trace limit refused. Stops early on a stop request.
// Notes:  Every gather is split again, complete or not: a marker stands
//         for the traces it was made from, and only the split tells whether
//         the survey still gives them.
Split split(SurveyFile& survey, const std::vector<Gather>& gathers, const std::string& outdir,
            const Analysis& a, bool force, std::ostream& err) {
    Split s;
    for (const Gather& g : gathers) {
        if (stop_requested()) break;
        if (!within_limit(g)) {
            s.refused.push_back({g.key, std::to_string(g.traces.size()) +
                                            " traces, more than dvel's limit of " +
                                            std::to_string(dvel::kMaxTraces) + " per gather: not processed"});
            continue;
        }
        const std::string dir = outdir + "/" + gather_dir_name(g.key);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw fields::OutputError("vspsurvey: " + dir + ": cannot be created: " + ec.message());
        const std::string path = dir + "/" + names::gather;
        write_gather(survey, g, path);
        const FileDigest traces = digest_file(path);
        if (traces.error != 0)
            throw fields::OutputError("vspsurvey: " + path +
                                      ": cannot be read back: " + std::strerror(traces.error));
        s.traces[g.key] = traces.fnv1a64;
        if (!force) {
            const GatherState state = read_state(dir, a, traces.fnv1a64);
            if (state.kind == GatherState::complete) {
                ++s.earlier;
                continue;
            }
            if (state.kind == GatherState::pending && !state.reason.empty())
                err << "vspsurvey: gather " << g.key << ": " << state.reason << ": rerun\n" << std::flush;
        }
        forget_state(dir);
        s.todo.push_back(dir);
    }
    return s;
}

// run_engine: the gathers in `todo` through the engine asked for.
EngineReport run_engine(const SurveyRequest& request, const std::vector<std::string>& todo,
                        const std::string& outdir, const Analysis& a, std::ostream& err) {
    EngineReport report;
    if (!todo.empty() && !stop_requested()) {
        const std::string self = self_path();
        Progress progress(err, ::isatty(2) == 1, todo.size());
        if (request.engine == "slurm")
            report = run_slurm(todo, outdir, self, a, request.slurm, progress);
        else
            report = run_local(todo, self, a, request.jobs, progress, request.stop_grace_seconds);
    }
    report.interrupted = report.interrupted || stop_requested();
    return report;
}

// tally: how every gather within the limit stands now, the refused ones
// and those the engine lost (unless the run was stopped: then they are
// only not complete) among the failures. A gather the split did not reach
// (a stop) is not complete: its traces were not checked.
Tally tally(const std::vector<Gather>& gathers, const std::string& outdir, const Analysis& a,
            const EngineReport& report, const Split& made) {
    Tally t;
    t.failures = made.refused;
    for (const Gather& g : gathers) {
        if (!within_limit(g)) continue;
        const std::string dir = outdir + "/" + gather_dir_name(g.key);
        const auto traces = made.traces.find(g.key);
        const GatherState s =
            traces == made.traces.end() ? GatherState{} : read_state(dir, a, traces->second);
        if (s.kind == GatherState::complete) {
            ++t.complete;
        } else if (s.kind == GatherState::failed) {
            t.failures.push_back({g.key, s.reason});
        } else if (const auto it = report.lost.find(dir); it != report.lost.end() && !report.interrupted) {
            t.failures.push_back({g.key, it->second});
        } else {
            ++t.pending;
        }
    }
    std::sort(t.failures.begin(), t.failures.end(),
              [](const Outcome& x, const Outcome& y) { return x.key < y.key; });
    return t;
}

// write_results: OUTDIR/survey.csv, and survey.png when a gather is
// complete and gnuplot draws it; an earlier figure is removed otherwise (it
// would not show this survey.csv), with the reason on `err`.
void write_results(const std::vector<Gather>& gathers, const std::string& outdir, const Analysis& a,
                   const std::map<long long, std::uint64_t>& traces, std::size_t complete,
                   std::ostream& err) {
    const std::string csv = survey_csv(gathers, outdir, a, traces);
    common::write_file(outdir + "/survey.csv", csv);
    const std::string figure =
        complete > 0 ? draw_survey(outdir, csv, !a.vspq.empty()) : "no gather complete";
    if (figure.empty()) return;
    std::error_code ec;
    fs::remove(outdir + "/survey.png", ec);
    err << "vspsurvey: " << outdir << "/survey.png not drawn: " << figure << " (survey.csv written)\n";
}

// print_summary: the counts, every failure, the stop and the engine's
// warnings on `err`, before the results are written: a run that cannot
// write them (a full disk) still says how every gather ended and why.
void print_summary(std::size_t gathers, const Split& s, const Tally& t, const EngineReport& report,
                   std::ostream& err) {
    err << "vspsurvey: " << gathers << " gathers: " << t.complete << " complete";
    if (s.earlier > 0) err << " (" << s.earlier << " from an earlier run)";
    err << ", " << t.failures.size() << " failed";
    if (t.pending > 0) err << ", " << t.pending << " not run";
    err << "\n";
    for (const Outcome& f : t.failures) err << "  gather " << f.key << " failed: " << f.reason << "\n";
    for (const std::string& w : report.warnings) err << "vspsurvey: " << w << "\n";
    if (report.interrupted)
        err << "vspsurvey: stopped by a signal: " << t.pending
            << " gathers not complete; the same command finishes them\n";
    err << std::flush;
}

}  // namespace

int run_survey(const SurveyRequest& request, std::ostream& out, std::ostream& err) {
    install_stop_handlers();
    SurveyFile survey(request.survey, request.zero_scalars_as_one, request.format);
    const Analysis a = request.inventory_only ? Analysis{} : analysis_for(request);
    const std::string outdir = make_outdir(request.outdir);
    // One run at a time in an output directory: a second would split the
    // gathers again under the first one's running jobs.
    const common::DirLock lock(outdir, ".vspsurvey.lock", "vspsurvey", "using the output directory",
                               "give another OUTDIR");
    remove_plot_files(outdir);

    const std::vector<Gather> gathers = scan_survey(survey, request.key);
    common::write_file(outdir + "/gathers.csv", inventory_csv(gathers));
    if (request.inventory_only) {
        out << inventory_table(gathers) << std::flush;
        err << zero_scalar_warning(gathers) << std::flush;
        return kExitOk;
    }
    const Split s = split(survey, gathers, outdir, a, request.force, err);
    const EngineReport report = run_engine(request, s.todo, outdir, a, err);
    const Tally t = tally(gathers, outdir, a, report, s);
    print_summary(gathers.size(), s, t, report, err);
    err << zero_scalar_warning(gathers) << std::flush;
    write_results(gathers, outdir, a, s.traces, t.complete, err);
    out << "results: " << outdir << "/survey.csv\n" << std::flush;
    return t.failures.empty() && !report.interrupted && t.pending == 0 ? kExitOk : kExitFailure;
}

}  // namespace vspsurvey

#include "vspsurvey/pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>

#include "common/atomic_file.h"
#include "common/dir_lock.h"
#include "dvel/geometry/geometry.h"
#include "fields/errors.h"
#include "vspsurvey/counted.h"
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
    std::vector<Outcome> reruns;    // complete before, run again: why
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

// Input:  outcomes in key order. Output: them grouped by reason, in the
//         order of their first keys, each reason with its keys.
std::vector<std::pair<std::string, std::vector<long long>>> by_reason(const std::vector<Outcome>& outcomes) {
    std::vector<std::pair<std::string, std::vector<long long>>> groups;
    for (const Outcome& f : outcomes) {
        auto it =
            std::find_if(groups.begin(), groups.end(), [&f](const auto& g) { return g.first == f.reason; });
        if (it == groups.end()) {
            groups.push_back({f.reason, {}});
            it = groups.end() - 1;
        }
        it->second.push_back(f.key);
    }
    return groups;
}

// Input:  failures in key order. Output: the summary's lines of them:
//         a gather's own line ("  gather 12 failed: REASON") where its
//         reason is its alone, else a line for every gather of that reason
//         ("  202 gathers failed: REASON: keys 1-202"), in the order of
//         their first keys.
std::string failure_lines(const std::vector<Outcome>& failures) {
    std::string text;
    for (const auto& [reason, keys] : by_reason(failures)) {
        if (keys.size() == 1)
            text += "  gather " + std::to_string(keys[0]) + " failed: " + reason + "\n";
        else
            text += "  " + counted(static_cast<long long>(keys.size()), "gather") + " failed: " + reason +
                    ": " + keys_text(keys) + "\n";
    }
    return text;
}

// Input:  reruns in key order. Output: the lines that say, before the
//         engine starts, which complete gathers run again and why: as
//         failure_lines groups them ("vspsurvey: gather 12: REASON:
//         rerun", "vspsurvey: 202 gathers rerun: REASON: keys 1-202").
std::string rerun_lines(const std::vector<Outcome>& reruns) {
    std::string text;
    for (const auto& [reason, keys] : by_reason(reruns)) {
        if (keys.size() == 1)
            text += "vspsurvey: gather " + std::to_string(keys[0]) + ": " + reason + ": rerun\n";
        else
            text += "vspsurvey: " + counted(static_cast<long long>(keys.size()), "gather") +
                    " rerun: " + reason + ": " + keys_text(keys) + "\n";
    }
    return text;
}

// split: every gather written afresh as OUTDIR/<key>/gather.seg and its
// checksum taken; those not already complete for these traces (all with
// force) have their earlier status forgotten and are left to run, with the
// reason in reruns where a marker no longer holds; gathers above dvel's
// trace limit refused. Stops early on a stop request.
// Notes:  Every gather is split again, complete or not: a marker stands
//         for the traces it was made from, and only the split tells whether
//         the survey still gives them.
Split split(SurveyFile& survey, const std::vector<Gather>& gathers, const std::string& outdir,
            const Analysis& a, bool force) {
    Split s;
    for (const Gather& g : gathers) {
        if (stop_requested()) break;
        if (!within_limit(g)) {
            s.refused.push_back({g.key, counted(static_cast<long long>(g.traces.size()), "trace") +
                                            ", more than dvel's limit of " +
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
                s.reruns.push_back({g.key, state.reason});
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
        Progress progress(err, ::isatty(2) == 1, todo.size(), frequency_count(a.params));
        if (request.engine == "slurm")
            report = run_slurm(todo, outdir, self, a, request.slurm, progress);
        else
            report = run_local(todo, self, a, request.jobs, progress, request.stop_grace_seconds,
                               request.gather_time_limit);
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

// print_summary: the counts, every failure, the stop and the engine's
// warnings on `err`, before the results are written: a run that cannot
// write them (a full disk) still says how every gather ended and why.
void print_summary(std::size_t gathers, const Split& s, const Tally& t, const EngineReport& report,
                   std::ostream& err) {
    err << "vspsurvey: " << counted(static_cast<long long>(gathers), "gather") << ": " << t.complete
        << " complete";
    if (s.earlier > 0) err << " (" << s.earlier << " from an earlier run)";
    err << ", " << t.failures.size() << " failed";
    if (t.pending > 0) err << ", " << t.pending << " not run";
    err << "\n" << failure_lines(t.failures);
    for (const std::string& w : report.warnings) err << "vspsurvey: " << w << "\n";
    if (report.interrupted)
        err << "vspsurvey: stopped by a signal: " << counted(static_cast<long long>(t.pending), "gather")
            << " not complete; the same command finishes them\n";
    err << std::flush;
}

// print_results_notes: the complete gathers that measured no velocity,
// those whose plots are missing and those with a rejected Q, on `err`.
void print_results_notes(const SurveyTable& table, std::ostream& err) {
    const auto count = [](std::size_t n) { return counted(static_cast<long long>(n), "gather"); };
    if (!table.without_velocity.empty())
        err << "vspsurvey: " << count(table.without_velocity.size())
            << " complete without any velocity (dvel aborted at every frequency; empty cells in "
               "survey.csv): "
            << keys_text(table.without_velocity) << "\n";
    if (!table.plots_missing.empty())
        err << "vspsurvey: " << count(table.plots_missing.size())
            << " complete with plots missing (dvel or vspq ended with status 3: results written, plots "
               "not drawn): "
            << keys_text(table.plots_missing) << "\n";
    if (!table.rejected_q.empty())
        err << "vspsurvey: " << count(table.rejected_q.size())
            << " with a Q whose fit vspq rejected (constant Q does not describe the data: no result; empty "
               "Q cells, the reason in the notes column of survey.csv): "
            << keys_text(table.rejected_q) << "\n";
    err << std::flush;
}

// write_results: OUTDIR/survey.csv, and survey.png when gnuplot draws it;
// an earlier figure is removed otherwise (it would not show this
// survey.csv), with the reason on `err`.
// Output: whether the figure was drawn.
bool write_results(const SurveyTable& table, const std::string& outdir, const FigureTitle& title,
                   std::ostream& err) {
    common::write_file(outdir + "/survey.csv", table.csv);
    const std::string figure = draw_survey(outdir, table, title);
    if (figure.empty()) return true;
    std::error_code ec;
    fs::remove(outdir + "/survey.png", ec);
    err << "vspsurvey: " << outdir << "/survey.png not drawn: " << figure << " (survey.csv written)\n";
    return false;
}

// Removes a directory tree when it goes out of scope.
struct ScratchTree {
    std::string path;
    ~ScratchTree() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// dry_run: what a run of `request` would do with each gather, on `out`:
// run (never run), skip (complete for these traces and arguments), redo
// (and why), or not process; nothing written in OUTDIR but its lock.
// Notes:  Each gather is written to a temporary directory (not OUTDIR) to
//         take the checksum of the traces a run would give it, then
//         removed.
int dry_run(const SurveyRequest& request, SurveyFile& survey, const Analysis& a, std::ostream& out,
            std::ostream& err) {
    std::error_code ec;
    std::optional<common::DirLock> lock;
    const bool exists = fs::is_directory(request.outdir, ec);
    const std::string outdir =
        exists ? fs::absolute(request.outdir).lexically_normal().string() : request.outdir;
    if (exists)
        lock.emplace(outdir, ".vspsurvey.lock", "vspsurvey", "using the output directory",
                     "give another OUTDIR");
    const std::vector<Gather> gathers = scan_survey(survey, request.key);
    err << notes_summary(gathers);
    std::string pattern = (fs::temp_directory_path() / "vspsurvey-dry-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw fields::OutputError("vspsurvey: " + pattern + ": cannot be created: " + std::strerror(errno));
    const ScratchTree scratch{pattern};
    std::size_t run = 0, redo = 0, skip = 0, refused = 0;
    for (const Gather& g : gathers) {
        if (stop_requested()) break;
        out << "gather " << g.key << ": ";
        if (!within_limit(g)) {
            ++refused;
            out << "not processed: " << counted(static_cast<long long>(g.traces.size()), "trace")
                << ", more than dvel's limit of " << dvel::kMaxTraces << " per gather\n";
            continue;
        }
        const std::string dir = outdir + "/" + gather_dir_name(g.key);
        GatherState state;
        if (exists && fs::is_directory(dir, ec)) {
            const std::string path = scratch.path + "/" + names::gather;
            write_gather(survey, g, path);
            const FileDigest traces = digest_file(path);
            fs::remove(path, ec);
            if (traces.error != 0)
                throw fields::OutputError("vspsurvey: " + path +
                                          ": cannot be read back: " + std::strerror(traces.error));
            state = read_state(dir, a, traces.fnv1a64);
        }
        if (state.kind == GatherState::complete && !request.force) {
            ++skip;
            out << "skip: complete from an earlier run"
                << (state.plots_missing.empty() ? "" : " (its plots missing)") << "\n";
        } else if (state.kind == GatherState::complete) {
            ++redo;
            out << "redo: --force\n";
        } else if (state.kind == GatherState::failed) {
            ++redo;
            out << "redo: failed in the earlier run: " << state.reason << "\n";
        } else if (!state.reason.empty()) {
            ++redo;
            out << "redo: " << state.reason << "\n";
        } else {
            ++run;
            out << "run: not run before\n";
        }
    }
    out << "dry run: " << counted(static_cast<long long>(gathers.size()), "gather") << ": " << run
        << " to run, " << redo << " to redo, " << skip << " to skip";
    if (refused > 0) out << ", " << refused << " not processed";
    out << "; nothing written\n" << std::flush;
    return kExitOk;
}

}  // namespace

int run_survey(const SurveyRequest& request, std::ostream& out, std::ostream& err) {
    install_stop_handlers();
    // What dvel will make of the arguments otherwise than as given, said
    // before the survey is split, in dvel's own words.
    if (!request.inventory_only)
        for (const std::string& notice : parameter_notices(request.params))
            err << "vspsurvey: " << notice << "\n" << std::flush;
    SurveyFile survey(request.survey, request.zero_scalars_as_one, request.format);
    const Analysis a = request.inventory_only ? Analysis{} : analysis_for(request);
    if (request.dry_run && !request.inventory_only) return dry_run(request, survey, a, out, err);
    const std::string outdir = make_outdir(request.outdir);
    // One run at a time in an output directory: a second would split the
    // gathers again under the first one's running jobs.
    const common::DirLock lock(outdir, ".vspsurvey.lock", "vspsurvey", "using the output directory",
                               "give another OUTDIR");
    remove_plot_files(outdir);

    const std::vector<Gather> gathers = scan_survey(survey, request.key);
    common::write_file(outdir + "/gathers.csv", inventory_csv(gathers));
    err << notes_summary(gathers) << std::flush;
    if (request.inventory_only) {
        out << inventory_table(gathers) << std::flush;
        err << zero_scalar_warning(gathers) << std::flush;
        return kExitOk;
    }
    const Split s = split(survey, gathers, outdir, a, request.force);
    err << rerun_lines(s.reruns) << std::flush;
    const EngineReport report = run_engine(request, s.todo, outdir, a, err);
    const Tally t = tally(gathers, outdir, a, report, s);
    print_summary(gathers.size(), s, t, report, err);
    err << zero_scalar_warning(gathers) << std::flush;
    if (report.interrupted) {
        // This run's table would leave out the gathers it stopped: the
        // earlier results stand until a run that ends replaces them.
        err << "vspsurvey: survey.csv and survey.png not written (those of an earlier run, if any, are left "
               "as they were)\n"
            << std::flush;
        return kExitFailure;
    }
    const SurveyTable table = survey_table(gathers, outdir, a, s.traces);
    print_results_notes(table, err);
    const bool drawn = write_results(table, outdir, {request.survey, request.params}, err);
    out << "results: " << outdir << "/survey.csv\n" << std::flush;
    if (!t.failures.empty() || t.pending > 0) return kExitFailure;
    return drawn && table.plots_missing.empty() ? kExitOk : kExitNoFigure;
}

}  // namespace vspsurvey

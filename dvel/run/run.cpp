// The main program of dvel: the run sequence from the parameters to the
// closing housekeeping, with the checks that keep bad input from producing
// files.
#include "dvel/run/run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/interrupts.h"
#include "common/main.h"
#include "common/version.h"
#include "dvel/geometry/gather.h"
#include "dvel/geometry/window.h"
#include "dvel/run/listing.h"
#include "dvel/run/preflight.h"
#include "fields/fields.h"

namespace dvel {
namespace {

using fields::fix_fit;
using fields::free_line;
using fields::InputError;
using fields::OutputError;

// One run per directory: the outputs have fixed names, so a second run in the
// same directory would write over the first one's filtered files while the
// first still reads them. The lock is held on the directory itself (no lock
// file is left behind) until the process ends.
class DirectoryLock {
public:
    DirectoryLock() {
        fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            throw InputError(std::string("dvel: cannot open the current directory: ") + std::strerror(errno));
        int rc = 0;
        do {
            rc = ::flock(fd_, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            ::close(fd_);
            std::error_code ec;
            const std::string here = std::filesystem::current_path(ec).string();
            if (error == EWOULDBLOCK)
                throw InputError("dvel: another dvel run is using the directory '" + here +
                                 "': wait for it to end, or run in another directory");
            throw InputError("dvel: cannot lock the directory '" + here + "': " + std::strerror(error));
        }
    }
    ~DirectoryLock() { ::close(fd_); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_ = -1;
};

// The plot each gnuplot script renders.
struct Plot {
    const char* script;
    const char* output;
};
constexpr Plot kPlots[] = {{"dvelqc.gp", "dvelqc.ps"},
                           {"dvel.gp", "dvel.ps"},
                           {"CLRplot.gp", "clrplot.png"},
                           {"CNTplot.gp", "cntplot.png"}};

// Renders plots through gnuplot and keeps count of the ones that failed.
class PlotRenderer {
public:
    PlotRenderer(Commands& commands, std::ostream& err, const Staging& staging)
        : commands_(commands), err_(err), staging_(staging) {}

    // render: runs the command line `line` ("gnuplot SCRIPT", trailing blanks
    // kept) and, when `checked`, checks that it ended with status 0 within
    // its time limit and left its plot as a non-empty regular file; a failure
    // is named on the error stream.
    // Notes:  an earlier plot of that name (a regular file) is removed first,
    //         so that one left by an earlier run cannot pass for this one's.
    //         Unchecked, the command runs and nothing is removed or examined.
    //         What the command printed is dropped; the reason of a failure
    //         quotes its last line. A plot drawn where the run's directory
    //         holds something other than a file of that name (a folder, say)
    //         cannot be published: it is not made either.
    void render(std::string_view line, bool checked = true) {
        std::string_view script = line.substr(line.find(' ') + 1);
        script = script.substr(0, script.find(' '));
        const char* output = nullptr;
        for (const Plot& plot : kPlots)
            if (script == plot.script) output = plot.output;
        if (!checked) output = nullptr;
        if (output != nullptr) seg::remove_regular(output);
        const common::Ending ending = runcmd(commands_, command_text(line));
        if (output == nullptr) return;
        const int status = ending.signal != 0 ? 128 + ending.signal : ending.status;
        struct stat st {};
        const bool made = ::stat(output, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
        const bool blocked = made && staging_.blocked_outside(output);
        if (status == 0 && !ending.timed_out && made && !blocked) return;
        ++failures_;
        // A gnuplot stopped at its time limit may have left part of its plot:
        // that is no plot of this run; nor is one that cannot be published.
        if (ending.timed_out || blocked) seg::remove_regular(output);
        std::string said = common::last_line(ending.err);
        if (said.empty()) said = common::last_line(ending.out);
        err_ << "dvel: plot '" << output << "' was not made: 'gnuplot " << script << "' "
             << (ending.timed_out ? common::describe(ending)
                 : status == 127  ? std::string("could not be run (is gnuplot installed and on PATH?)")
                 : status != 0
                     ? "ended with status " + std::to_string(status) + (said.empty() ? "" : ": " + said)
                 : blocked ? "drew it, but '" + std::string(output) +
                                 "' in the run's directory is not a regular file and cannot be replaced"
                           : std::string("wrote no plot"))
             << '\n'
             << std::flush;
    }

    int failures() const { return failures_; }

private:
    Commands& commands_;
    std::ostream& err_;
    const Staging& staging_;
    int failures_ = 0;
};

// The closing touches: a pause of a second before each, so that the eight
// files get modification times in this order; what touch prints is dropped,
// and a failure is said in one line at most.
void touch_outputs(Commands& commands, std::ostream& err) {
    constexpr const char* kTouched[] = {"CLRplot.gp",  "CNTplot.gp",  "dvel.gp", "dvelqc.gp",
                                        "clrplot.png", "cntplot.png", "dvel.ps", "dvelqc.ps"};
    int failed = 0;
    std::string first;
    for (const char* file : kTouched) {
        commands.pause(1);
        const common::Ending e = runcmd(commands, command_text(std::string(" touch ") + file));
        if (e.status == 0 && !e.timed_out) continue;
        if (failed++ > 0) continue;
        if (e.status == 127)
            first = "'touch' could not be run (is it installed and on PATH?)";
        else {
            const std::string said = common::last_line(e.err);
            first = "'touch " + std::string(file) + "' " +
                    (e.timed_out ? common::describe(e) : "ended with " + common::describe(e)) +
                    (said.empty() ? "" : ": " + said);
        }
    }
    if (failed == 0) return;
    err << "dvel: " << first << "; " << failed << " of the " << std::size(kTouched)
        << " closing touches failed: the outputs' modification times are not in their usual order\n"
        << std::flush;
}

int staged_sequence(RunState& s, const std::string& geometry_lines, std::ostream& out, std::ostream& err,
                    Commands& commands, Staging& staging);

// The run sequence; returns the exit status of a run that went through: 0, or
// 3 when some plot could not be rendered.
int run_sequence(RunState& s, std::span<const std::string> args, std::istream& in, std::ostream& out,
                 std::ostream& err, Commands& commands) {
    s.p = getprm(args, in, out);
    parameter_notices(s.p, err);
    const Params& p = s.p;
    const std::string infile(fields::trimmed(p.infile));
    const DirectoryLock lock;

    // Everything the inputs alone can refuse is refused before any file is
    // created, truncated or removed: the gather and its records, the
    // frequency series, the geometry and window, the filtered files.
    check_input_exists(infile);
    check_gather_shape(infile);
    s.input.name = p.infile;
    std::vector<NonFiniteSample> nonfinite;
    s.ntr = chktrc(s.input, s.work.s1, nonfinite);
    s.nfreq = frequency_count(p);
    check_frequencies(s);
    check_outputs_spare_input(s, infile);

    // The geometry and the window, their listing lines held until the
    // listing is created.
    std::ostringstream geometry_lines;
    s.in_channel.close();
    stage1(s.input, s.ntr, s.work.s1, s.geometry, geometry_lines, out);
    const float increment = s.ntr >= 2 ? s.geometry.depth[1] - s.geometry.depth[2] : 0.0f;
    geometry_lines << "  Depth increment= " << fix_fit(increment, 10, 2) << '\n';
    s.tmin = 0.0f;
    s.tmax = static_cast<float>(s.input.ns - 1) * s.input.dt;
    zrange(s.ntr, p.emin, p.emax, s.geometry, s.window, geometry_lines);
    // The listing says it too: a user who gave elevations of one sign for a
    // land well must see that the sign now counts.
    if (s.window.signed_match) out << "   " << signed_window_rule() << '\n';
    check_window(s, infile, nonfinite);
    geometry_notices(s, infile, err);
    check_filtered_files(s, out);

    // From here on every output is written in a staging folder and
    // published when the run is complete: an interrupted or failed run
    // leaves the earlier run's outputs as they were.
    s.history.open("dvel.his");
    for (const std::string& left : remove_stale_staging())
        err << "dvel: cannot remove '" << left
            << "', the staging folder of a killed run: it holds a folder\n";
    Staging staging;
    s.staged = true;
    s.commands = &commands;
    s.infile_path = Staging::outside(infile);
    s.input.name = s.infile_path;
    try {
        return staged_sequence(s, geometry_lines.str(), out, err, commands, staging);
    } catch (...) {
        s.ended_early = !staging.published();
        throw;
    }
}

// The staged part of the run sequence, from the listing on.
int staged_sequence(RunState& s, const std::string& geometry_lines, std::ostream& out, std::ostream& err,
                    Commands& commands, Staging& staging) {
    const Params& p = s.p;

    // The listing head, then the geometry and window.
    s.outname = fields::fixed_text(s.prefix.substr(0, 4) + name_part(p.infile) + ".seg", 40);
    s.lstname = lstprm(s.listing, s.ntr, s.iphase, s.npoles, p, fields::fixed_text(s.prefix, 40), s.outname);
    const std::string listing_file(fields::trimmed(s.lstname));
    s.listing << geometry_lines;
    check_written(s.listing, listing_file);

    s.scan.rec = 0;
    s.scan.channel.close();
    // "semblance.dat" is there after every run: a run that writes no line
    // leaves an earlier one as it was, and makes an empty one when absent.
    if (!staging.exists_outside("semblance.dat")) s.semblance.create_if_absent();

    s.table.assign(static_cast<std::size_t>(s.nfreq), DispersionRow{});
    s.current.vtrial.assign(static_cast<std::size_t>(p.nvel), 0.0f);
    s.current.semblance.assign(static_cast<std::size_t>(p.nvel), 0.0f);
    s.current.shifts.assign(static_cast<std::size_t>(s.window.nwin()), 0.0f);

    frequency_loop(s, out, err);

    out << free_line("Saving Semblance: semblance.dat");
    s.semblance.close();

    PlotRenderer plots(commands, err, staging);
    out << free_line("Generating dvelqc.ps . . . ");
    // Without a frequency this run has no quality-control page and no
    // semblance surface: their commands still run (on what an earlier run
    // may have left), but no plot of this run is missing if they fail.
    const bool analysed = s.nfreq >= 1;
    if (!analysed)
        for (const char* earlier : {"dvelqc.gp", "semblance.dat"}) staging.link_earlier(earlier);
    plots.render("gnuplot dvelqc.gp", analysed);

    dispersion_table(s);
    check_written(s.listing, listing_file);
    const seg::Header& h = s.input.header;
    std::vector<float> freqs, vels, verrs, sembs;
    for (const DispersionRow& r : s.table) {
        freqs.push_back(r.freq);
        vels.push_back(r.vel);
        verrs.push_back(r.verr);
        sembs.push_back(r.semb);
    }
    gvplot2(s.nfreq, freqs, vels, verrs, sembs, p.emin, p.emax, h.label(), h.year(), h.day_of_year());
    out << free_line("Generating dvel.ps . . . ");
    plots.render("gnuplot dvel.gp");
    fgnuplot([&plots, analysed](std::string_view line) { plots.render(line, analysed); }, out);

    // Everything is written: publish it all at once. With iskp < 0 the
    // filtered files of the series do not stay, and without scan files
    // (ivscn 0) none of the series' frequencies stays either: an earlier
    // run's of those names go now.
    s.listing.close();
    check_written(s.listing, listing_file);
    s.in_channel.close();
    s.out_channel.close();
    s.scan.channel.close();
    std::vector<std::string> removed;
    for (int k = 1; k <= s.nfreq; ++k) {
        const float freq = series_frequency(p, k);
        if (filtered_files(p.iskp) == FilteredFiles::discard)
            removed.emplace_back(fields::trimmed(filtered_file_name(s.prefix, freq)));
        if (scan_files(p.ivscn) != ScanFiles::write)
            removed.emplace_back(fields::trimmed(scan_file_name(freq, s.code_scale)));
    }
    staging.leave();
    staging.publish(s.history.text(), removed);

    out << " \n"
        << " Traces Processed = " << fields::int_(s.ntr, 5) << '\n'
        << " LISTING File: " << s.lstname << '\n'
        << free_line("History File: dvel.his") << free_line("POSTSCRIPT Files: dvel.ps and dvelqc.ps")
        << free_line("GNUPLOT Files: dvel.gp, dvelqc.gp") << std::flush;

    touch_outputs(commands, err);

    out << free_line("OUTPUT FILES: ") << free_line("MSHplot.gp, GRYplot.gp, CLRplot.gp CNTplot.gp ")
        << free_line("clrplot.png, cntplot.png") << free_line("dvel.ps dvelqc.ps") << std::flush;
    return plots.failures() > 0 ? 3 : 0;
}

}  // namespace

void LazyTextFile::create_if_absent() {
    const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) throw OutputError("dvel: cannot create '" + name_ + "': " + std::strerror(errno));
}

void LazyTextFile::write(const std::string& text) {
    if (!file_.is_open()) {
        file_.open(name_, std::ios::out | std::ios::trunc);
        if (!file_.is_open())
            throw OutputError("dvel: cannot create '" + name_ + "': " + std::strerror(errno));
    }
    file_ << text;
    if (!file_) throw OutputError("dvel: cannot write '" + name_ + "'");
}

void LazyTextFile::close() {
    if (!file_.is_open()) return;
    file_.close();
    if (!file_) throw OutputError("dvel: cannot write '" + name_ + "'");
}

int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
        Commands& commands) {
    if (args.size() == 1 && args[0] == "--version") {
        out << common::version_text("dvel");
        out.flush();
        return out ? 0 : 1;
    }
    auto state = std::make_unique<RunState>();
    // A run that ends before its outputs are published says that the
    // earlier outputs are kept, after its own message.
    const auto ended = [&state, &err](int status) {
        if (state->ended_early) err << kEndedEarlyNote << '\n' << std::flush;
        return status;
    };
    // After the run an interrupt has nothing more to say of it.
    struct ClearNote {
        ~ClearNote() { common::set_interrupt_note(""); }
    } clear_note;
    try {
        const int status = run_sequence(*state, args, in, out, err, commands);
        out.flush();
        if (!out) {
            err << "dvel: cannot write standard output\n";
            return 1;
        }
        return status;
    } catch (const fields::Stop& stop) {
        out << stop.console;
        out.flush();
        if (!out) {
            err << "dvel: cannot write standard output\n";
            return ended(1);
        }
        return ended(stop.status);
    } catch (...) {
        out.flush();
        return ended(common::report_error("dvel", err));
    }
}

}  // namespace dvel

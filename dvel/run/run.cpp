// The main program of dvel: the run sequence from the parameters to the
// closing housekeeping, with the checks that keep bad input from producing
// files.
#include "dvel/run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <memory>
#include <vector>

#include "dvel/geometry/gather.h"
#include "dvel/geometry/window.h"
#include "dvel/run/listing.h"
#include "fields/fields.h"

namespace dvel {
namespace {

using fields::fix;
using fields::free_line;
using fields::IoError;

void check(const std::ostream& file, const std::string& name) {
    if (!file) throw IoError("dvel: cannot write '" + name + "'");
}

// A value for a message, without the blanks of its field.
std::string number(float v, int decimals = 2) {
    const std::string text = fix(v, 40, decimals);
    return text.substr(text.find_first_not_of(' '));
}

// The input gather must be there and readable before anything is written.
void check_input_exists(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        throw IoError("dvel: cannot open input file '" + name + "': " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw IoError("dvel: input file '" + name + "' is a directory");
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw IoError("dvel: cannot open input file '" + name + "': " + std::strerror(errno));
    ::close(fd);
}

// Why a gather without a readable record 1 was refused.
[[noreturn]] void refuse_empty_gather(const std::string& name) {
    seg::Header first;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, first.bytes.data(), seg::kHeaderBytes, 0);
    if (fd >= 0) ::close(fd);
    if (got == seg::kHeaderBytes && first.sample_count() < 1)
        throw IoError("dvel: input file '" + name + "': record 1 has a sample count of " +
                      std::to_string(first.sample_count()));
    throw IoError("dvel: input file '" + name + "' holds no whole trace record");
}

// The frequency count: the integer part of (fmax - fmin) / delf + 1.
int frequency_count(const Params& p) {
    const float q = (p.fmax - p.fmin) / p.delf + 1.0f;
    if (std::isnan(q) || q >= 2147483520.0f)
        throw IoError("dvel: the frequency series fmin " + number(p.fmin) + ", fmax " + number(p.fmax) +
                      ", delf " + number(p.delf) + " has no finite number of frequencies");
    if (q < 1.0f) return 0;
    return static_cast<int>(q);
}

// Every frequency of the series needs a five-digit code for its file names
// and a band below the Nyquist frequency for a usable filter.
void check_frequencies(const RunState& s) {
    const Params& p = s.p;
    const float nyquist = 1.0f / (2.0f * s.input.dt);
    for (int k = 1; k <= s.nfreq; ++k) {
        const float freq = static_cast<float>(k - 1) * p.delf + p.fmin;
        if (!(freq < 10000.0f))
            throw IoError("dvel: frequency " + number(freq) +
                          " Hz of the series is 10000 Hz or more");
        if (!(freq + p.bwd / 2.0f < nyquist))
            throw IoError("dvel: the band of " + number(freq) +
                          " Hz (bandwidth " + number(p.bwd) +
                          " Hz) reaches the Nyquist frequency " +
                          number(nyquist) + " Hz of the gather");
    }
}

// A file the run writes or deletes must not be the input gather itself: a
// gather named like a filtered file of the series (a "d" file kept from an
// earlier run, say) would otherwise be deleted before it is read.
void check_outputs_spare_input(const RunState& s, const std::string& infile) {
    const std::string listing = listing_name(s.prefix, s.p.infile);
    std::vector<std::string> outputs = {std::string(fields::trimmed(listing)), "dvel.his", "semblance.dat", "dvel.gp", "dvelqc.gp",
                                        "GRYplot.gp", "MSHplot.gp", "CLRplot.gp", "CNTplot.gp",
                                        "dvel.ps", "dvelqc.ps", "clrplot.png", "cntplot.png"};
    for (int k = 1; k <= s.nfreq; ++k) {
        const float freq = static_cast<float>(k - 1) * s.p.delf + s.p.fmin;
        outputs.push_back(s.prefix.substr(0, 1) + fields::int0(frequency_code(freq), 5) + ".seg");
        outputs.push_back(std::string(fields::trimmed(scan_file_name(freq, s.code_scale))));
    }
    for (const std::string& name : outputs) {
        std::error_code ec;
        if (std::filesystem::equivalent(infile, name, ec))
            throw IoError("dvel: input file '" + infile + "' is the output file '" + name +
                          "' of this run: copy or rename the input first");
    }
}

void run_sequence(RunState& s, std::span<const std::string> args, std::istream& in, std::ostream& out,
                  Commands& commands) {
    s.p = getprm(args, in, out);
    const Params& p = s.p;
    const std::string infile(fields::trimmed(p.infile));

    // The gather: its records, sample count and interval.
    check_input_exists(infile);
    s.input.name = p.infile;
    s.ntr = chktrc(s.input, s.work.s1);
    if (s.ntr == 0) refuse_empty_gather(infile);
    if (s.input.ns < 2)
        throw IoError("dvel: input file '" + infile + "': record 1 has " + std::to_string(s.input.ns) +
                      " sample; at least 2 are needed");
    if (!(s.input.dt > 0.0f))
        throw IoError("dvel: input file '" + infile + "': record 1 has a sample interval of " +
                      number(s.input.dt, 6) + " s");
    s.nfreq = frequency_count(p);
    check_frequencies(s);
    check_outputs_spare_input(s, infile);

    // The listing head and the geometry.
    s.outname = fields::fixed_text(s.prefix.substr(0, 4) + name_part(p.infile) + ".seg", 40);
    s.lstname = lstprm(s.listing, s.ntr, s.iphase, s.npoles, p, fields::fixed_text(s.prefix, 40), s.outname);
    const std::string listing_file(fields::trimmed(s.lstname));
    s.in_channel.close();
    stage1(s.input, s.ntr, s.work.s1, s.geometry, s.listing, out);
    const float increment = s.ntr >= 2 ? s.geometry.depth[1] - s.geometry.depth[2] : 0.0f;
    s.listing << "  Depth increment= " << fix(increment, 10, 2) << '\n';
    s.tmin = 0.0f;
    s.tmax = static_cast<float>(s.input.ns - 1) * s.input.dt;
    zrange(s.ntr, p.emin, p.emax, s.geometry, s.window, s.listing);
    check(s.listing, listing_file);
    if (s.window.zmax - s.window.zmin == 0.0f && s.nfreq >= 1)
        throw IoError("dvel: the window of traces " + std::to_string(s.window.itr1) + " to " +
                      std::to_string(s.window.itr2) + " (emin " +
                      number(p.emin, 1) + ", emax " +
                      number(p.emax, 1) +
                      ") spans no depth: choose elevations that select receivers at different depths");

    s.scan.rec = 0;
    s.scan.channel.close();
    s.history.open("dvel.his", std::ios::out | std::ios::app);
    if (!s.history.is_open())
        throw IoError(std::string("dvel: cannot open 'dvel.his': ") + std::strerror(errno));

    const auto nf = static_cast<std::size_t>(s.nfreq);
    for (auto* column : {&s.freqs, &s.vels, &s.verrs, &s.sembs, &s.tbars, &s.tvars}) column->assign(nf, 0.0f);
    s.vtrial.assign(static_cast<std::size_t>(p.nvel), 0.0f);
    s.shifts.assign(static_cast<std::size_t>(s.window.nwin()), 0.0f);

    frequency_loop(s, out);

    out << free_line("Saving Semblance: semblance.dat");
    s.semblance.close();

    out << free_line("Generating dvelqc.ps . . . ");
    runcmd(commands, command_text("gnuplot dvelqc.gp"));

    dispersion_table(s);
    check(s.listing, listing_file);
    const seg::Header& h = seg::header;
    gvplot2(s.nfreq, s.freqs, s.vels, s.verrs, s.sembs, p.emin, p.emax, h.label(), h.year(), h.day_of_year());
    out << free_line("Generating dvel.ps . . . ");
    runcmd(commands, command_text("gnuplot dvel.gp"));
    fgnuplot([&commands](std::string_view line) { runcmd(commands, command_text(line)); }, out);

    out << " \n"
        << " Traces Processed = " << fields::int_(s.ntr, 5) << '\n'
        << " LISTING File: " << s.lstname << '\n'
        << free_line("History File: dvel.his") << free_line("POSTSCRIPT Files: dvel.ps and dvelqc.ps")
        << free_line("GNUPLOT Files: dvel.gp, dvelqc.gp") << std::flush;

    for (const char* file : {"CLRplot.gp", "CNTplot.gp", "dvel.gp", "dvelqc.gp", "clrplot.png", "cntplot.png",
                             "dvel.ps", "dvelqc.ps"}) {
        commands.pause(1);
        runcmd(commands, command_text(std::string(" touch ") + file));
    }

    out << free_line("OUTPUT FILES: ") << free_line("MSHplot.gp, GRYplot.gp, CLRplot.gp CNTplot.gp ")
        << free_line("clrplot.png, cntplot.png") << free_line("dvel.ps dvelqc.ps") << std::flush;

    s.listing.close();
    check(s.listing, listing_file);
    s.in_channel.close();
    s.out_channel.close();
    s.scan.channel.close();
    s.history.close();
    check(s.history, "dvel.his");
}

}  // namespace

void LazyTextFile::write(const std::string& text) {
    if (!file_.is_open()) {
        file_.open(name_, std::ios::out | std::ios::trunc);
        if (!file_.is_open()) throw IoError("dvel: cannot create '" + name_ + "': " + std::strerror(errno));
    }
    file_ << text;
    if (!file_) throw IoError("dvel: cannot write '" + name_ + "'");
}

void LazyTextFile::close() {
    if (!file_.is_open()) return;
    file_.close();
    if (!file_) throw IoError("dvel: cannot write '" + name_ + "'");
}

int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
        Commands& commands) {
    auto state = std::make_unique<RunState>();
    try {
        run_sequence(*state, args, in, out, commands);
        out.flush();
        if (!out) {
            err << "dvel: cannot write standard output\n";
            return 1;
        }
        return 0;
    } catch (const fields::Stop& stop) {
        out.flush();
        return stop.status;
    } catch (const IoError& e) {
        out.flush();
        err << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        out.flush();
        err << "dvel: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace dvel

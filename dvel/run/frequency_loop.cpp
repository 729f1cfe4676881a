// The frequency loop: for each frequency a band-passed copy of the gather,
// the velocity scan, the golden-section refinement, the residual shifts and
// the uncertainty, recorded in the listing, "dvel.his", "semblance.dat", the
// quality-control script and one console line.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <span>

#include "dvel/filter/stage.h"
#include "dvel/run/run.h"
#include "dvel/run/uncertainty.h"
#include "dvel/velocity/golden.h"
#include "dvel/velocity/scan.h"
#include "dvel/velocity/shifts.h"
#include "fields/fields.h"

namespace dvel {
namespace {

using fields::fix_fit;
using fields::free_line;
using fields::int_;
using fields::sci;
using fields::sp;

// A value for a message, without the blanks of its field.
std::string bare(const std::string& field) {
    const std::size_t start = field.find_first_not_of(' ');
    return start == std::string::npos ? field : field.substr(start);
}

}  // namespace

void check_written(const std::ostream& file, const std::string& name) {
    if (!file) throw fields::OutputError("dvel: cannot write '" + name + "'");
}

float series_frequency(const Params& p, int k) { return static_cast<float>(k - 1) * p.delf + p.fmin; }

std::string filtered_file_name(const std::string& prefix, float freq) {
    return fields::fixed_text(prefix.substr(0, 1) + fields::int0(frequency_code(freq), 5) + ".seg", 40);
}

int frequency_code(float freq) {
    // Values outside the int range (never a valid code) saturate and NaN gives
    // -1, so that int0 shows asterisks.
    return fields::trunc_to_int(10.0f * freq, -1);
}

void analyse_frequency(RunState& s, int k) {
    const Params& p = s.p;
    const Window& w = s.window;
    FrequencyAnalysis& a = s.current;
    const int nvel = p.nvel;

    // The frequency and the name of its filtered file.
    float freq = series_frequency(p, k);
    const int ifreq = frequency_code(freq);
    s.filtname = filtered_file_name(s.prefix, freq);
    const std::string filtfile(fields::trimmed(s.filtname));

    // A fresh filtered file, or the one an earlier run left. A fresh one is
    // written under its partial name and takes its own name only when whole,
    // so an interrupted run never leaves a short file that a later run would
    // reuse.
    // (In a staging folder a fresh one is published with the run's other
    // outputs; one to reuse is read from the run's directory.)
    const FilteredFiles mode = filtered_files(p.iskp);
    a.reused = mode == FilteredFiles::reuse;
    const std::string filtpath = a.reused && s.staged ? Staging::outside(filtfile) : filtfile;
    if (!a.reused) seg::remove_regular(filtfile);
    s.in_channel.close();
    s.out_channel.close();
    if (!a.reused) {
        s.input.name = s.infile_path.empty() ? p.infile : s.infile_path;
        const std::string part = seg::partial_name(filtfile);
        seg::remove_regular(part);
        FilterSettings settings{s.filter_kind, p.bwd, s.npoles, freq, s.tmin, s.tmax, s.iphase};
        try {
            filter(s.ntr, s.input, s.out_channel, part, settings, s.work.s1, s.work.s2, s.work.fast);
            if (s.commands != nullptr) s.commands->reached("filtered");
            seg::publish(s.out_channel, filtfile);
        } catch (...) {
            s.out_channel.close();
            seg::remove_regular(part);
            throw;
        }
    } else {
        // An unreadable file ends the run; it stays as it was, like every
        // output of the earlier run.
        s.input.name = filtpath;
        if (s.input.read(1, s.work.s1) != 0) {
            s.in_channel.close();
            throw fields::Stop{1, free_line(" ABORT--Filter file missing")};
        }
        // The frequency as the file name codes it: cut to one decimal.
        freq = static_cast<float>(ifreq) / 10.0f;
    }

    // The scan opens the filtered file afresh.
    s.in_channel.close();
    s.out_channel.close();
    s.input.name = filtpath;

    // Velocity scan, evenly spaced in slowness from vmin to vmax; the first
    // of equal maxima wins.
    const float dz = std::fabs(w.zmax - w.zmin);
    float best = -1.0e20f;
    s.scan.channel.close();
    s.scan.rec = 0;
    a.ibest = 1;
    for (int l = 1; l <= nvel; ++l) {
        const float v = dz / (static_cast<float>(nvel - l) *
                                  ((1.0f / p.vmin - 1.0f / p.vmax) * (dz / static_cast<float>(nvel - 1))) +
                              dz / p.vmax);
        const float semb =
            velscn(s.input, freq, scan_files(p.ivscn), v, s.geometry, w, s.work, s.scan, s.code_scale);
        if (semb > best) {
            a.ibest = l;
            best = semb;
        }
        a.vtrial[static_cast<std::size_t>(l - 1)] = v;
        a.semblance[static_cast<std::size_t>(l - 1)] = semb;
    }
    finish_scan_file(s.scan);

    // A maximum at either end of the trial range has no bracket: a row of
    // zeros. Otherwise refine, measure the residual shifts, and the
    // uncertainty.
    a.searched = a.ibest != 1 && a.ibest != nvel;
    a.row = DispersionRow{};
    a.row.freq = freq;
    a.ngs = 0;
    a.gate = SignalGate{};
    std::fill(a.shifts.begin(), a.shifts.end(), 0.0f);
    if (!a.searched) return;
    const auto b = static_cast<std::size_t>(a.ibest - 1);
    const GoldenResult g = gs(a.vtrial[b - 1], a.vtrial[b], a.vtrial[b + 1], s.input, s.geometry, w, s.work);
    a.row.semb = g.semblance;
    a.row.vel = g.vbest;
    a.ngs = g.ngs;
    const ShiftSpread spread = measure_shifts(g.vbest, s.input, s.geometry, w, s.work, a.shifts, freq);
    a.gate = spread.gate;
    a.row.tbar = spread.tbar;
    a.row.tvar = spread.svar;
    const auto nwin = static_cast<std::size_t>(w.nwin());
    a.row.verr = velocity_uncertainty(std::span<const float>(s.geometry.depth.data() + w.itr1, nwin),
                                      a.shifts, spread.tbar, g.vbest, spread.svar, s.input.dt);
}

void record_frequency(RunState& s, int k, std::ostream& out) {
    const Window& w = s.window;
    const FrequencyAnalysis& a = s.current;
    const DispersionRow& r = a.row;
    const int nwin = w.nwin();

    if (a.reused) out << free_line(" ") << "  FREQUENCY= " << fix_fit(r.freq, 8, 1) << '\n';
    s.listing << std::string(50, '-') << '\n' << "  FREQUENCY= " << fix_fit(r.freq, 10, 1) << '\n';
    for (std::size_t l = 0; l < a.vtrial.size(); ++l) {
        s.listing << "  Velocity=" << fix_fit(a.vtrial[l], 8, 1)
                  << " Semblance=" << fix_fit(a.semblance[l], 10, 4) << '\n';
        s.semblance.write(sci(r.freq, 14, 7) + sp(1) + sci(a.vtrial[l], 14, 7) + sp(1) +
                          sci(a.semblance[l], 14, 7) + '\n');
    }
    if (a.ibest == 1) out << free_line("  ABORT--vmin too large");
    if (a.ibest == static_cast<int>(a.vtrial.size())) out << free_line("  ABORT--vmax too small");

    if (a.searched) {
        s.listing << sp(1) << std::string(57, '_') << '\n'
                  << signal_gate_lines(a.gate, s.input.dt) << '\n'
                  << '\n'
                  << sp(5) << "Velocity=" << fix_fit(r.vel, 10, 3)
                  << " Average Shift (sec.)=" << fix_fit(r.tbar, 10, 5) << '\n'
                  << sp(25) << "Shift Variance (sec.)=" << fix_fit(r.tvar, 10, 5) << '\n'
                  << '\n'
                  << free_line("     Relative Time Shifts (sec.)")
                  << free_line("Trace_no  Elev       Depth    Time_Shift");
        for (int m = 1; m <= nwin; ++m) {
            const int i = w.itr1 + m - 1;
            s.listing << sp(2) << int_(i, 5) << sp(2)
                      << fix_fit(s.geometry.elev[static_cast<std::size_t>(i)], 8, 2) << sp(2)
                      << fix_fit(s.geometry.depth[static_cast<std::size_t>(i)], 8, 2) << sp(2)
                      << fix_fit(a.shifts[static_cast<std::size_t>(m - 1)], 10, 5) << '\n';
        }
    }

    // This frequency's page of the quality-control script, under the header
    // of the record read last.
    const bool lastflag = k == s.nfreq;
    const seg::Header& h = s.input.header;
    s.qc.gvplot(nwin, std::span<const float>(s.geometry.elev.data() + w.itr1, static_cast<std::size_t>(nwin)),
                a.shifts, r.vel, r.tbar, r.verr, r.freq, h.label(), h.year(), h.day_of_year(), lastflag);

    // The history line, held until the series is complete.
    std::string row = sp(1);
    for (const float v : {r.freq, r.vel, r.verr, r.semb, r.tbar, r.tvar}) row += sci(v, 14, 7) + sp(1);
    s.history.add(row + '\n');

    out << sp(5) << "Freq=" << fix_fit(r.freq, 6, 1) << "  Vel.=" << fix_fit(r.vel, 7, 1) << " m/s    +/-"
        << fix_fit(r.verr, 5, 0) << "  SEMB=" << fix_fit(r.semb, 8, 5) << sp(1) << int_(a.ngs, 5)
        << " golden searches\n"
        << std::flush;

    s.table[static_cast<std::size_t>(k - 1)] = r;
}

bool flat_scan(const FrequencyAnalysis& a) {
    if (a.semblance.size() < 2 || !std::isfinite(a.semblance.front())) return false;
    return std::all_of(a.semblance.begin(), a.semblance.end(),
                       [&a](float semb) { return semb == a.semblance.front(); });
}

void frequency_loop(RunState& s, std::ostream& out, std::ostream& err) {
    const std::string listing_file(fields::trimmed(s.lstname));
    for (int k = 1; k <= s.nfreq; ++k) {
        analyse_frequency(s, k);
        record_frequency(s, k, out);
        // "vmin too large" says the range is wrong; with every semblance
        // equal it is the data that shows no moveout to scan for.
        if (flat_scan(s.current)) {
            out.flush();
            err << "dvel: at " << bare(fix_fit(s.current.row.freq, 10, 1))
                << " Hz every trial velocity has semblance " << bare(fix_fit(s.current.semblance[0], 10, 4))
                << ": the scan prefers none (no coherent signal in the window at this frequency?)\n"
                << std::flush;
        }

        // Done with the filtered file.
        s.in_channel.close();
        if (filtered_files(s.p.iskp) == FilteredFiles::discard)
            seg::remove_regular(std::string(fields::trimmed(s.filtname)));

        check_written(s.listing, listing_file);
        if (s.commands != nullptr) s.commands->reached("frequency");
    }
}

void dispersion_table(RunState& s) {
    s.listing << std::string(50, '-') << '\n'
              << free_line("  BODY WAVE DISPERSION CURVE") << free_line("  (Golden Section Search)") << '\n'
              << sp(5) << " Frequency" << sp(5) << "Phase Vel." << sp(5) << "+/- m/s" << sp(5) << " Semblance"
              << sp(7) << "Tbar" << sp(7) << "Tvar\n"
              << '\n';
    for (const DispersionRow& r : s.table) {
        s.listing << sp(5) << fix_fit(r.freq, 10, 2) << sp(5) << fix_fit(r.vel, 10, 2) << sp(3)
                  << fix_fit(r.verr, 10, 6) << sp(5) << fix_fit(r.semb, 10, 4) << sp(1)
                  << fix_fit(r.tbar, 10, 4) << sp(1) << fix_fit(r.tvar, 10, 4) << '\n';
    }
}

}  // namespace dvel

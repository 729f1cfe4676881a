// The frequency loop: for each frequency a band-passed copy of the gather,
// the velocity scan, the golden-section refinement, the residual shifts and
// the uncertainty, recorded in the listing, "dvel.his", "semblance.dat", the
// quality-control script and one console line.
#include <cmath>
#include <cstdio>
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

using fields::fix;
using fields::free_line;
using fields::int_;
using fields::sci;
using fields::sp;

void check(const std::ostream& file, const std::string& name) {
    if (!file) throw fields::OutputError("dvel: cannot write '" + name + "'");
}

}  // namespace

float series_frequency(const Params& p, int k) { return static_cast<float>(k - 1) * p.delf + p.fmin; }

std::string filtered_file_name(const std::string& prefix, float freq) {
    return fields::fixed_text(prefix.substr(0, 1) + fields::int0(frequency_code(freq), 5) + ".seg", 40);
}

int frequency_code(float freq) {
    // Values outside the int range (never a valid code) are clamped, so that
    // int0 shows asterisks.
    const float v = 10.0f * freq;
    if (std::isnan(v)) return -1;
    if (v >= 2147483520.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

void frequency_loop(RunState& s, std::ostream& out) {
    const Params& p = s.p;
    const Window& w = s.window;
    const int nvel = p.nvel;
    const int nwin = w.nwin();
    const std::string listing_file(fields::trimmed(s.lstname));
    for (int k = 1; k <= s.nfreq; ++k) {
        const std::size_t row = static_cast<std::size_t>(k - 1);
        // 1. Frequency and the name of its filtered file.
        float freq = series_frequency(p, k);
        const int ifreq = frequency_code(freq);
        s.filtname = filtered_file_name(s.prefix, freq);
        const std::string filtfile(fields::trimmed(s.filtname));

        // 2-4. A fresh filtered file, or the one an earlier run left. A fresh
        // one is written under its partial name and takes its own name only
        // when whole, so an interrupted run never leaves a short file that a
        // later run would reuse.
        if (p.iskp <= 0) seg::remove_regular(filtfile);
        s.in_channel.close();
        s.out_channel.close();
        if (p.iskp <= 0) {
            s.input.name = p.infile;
            const std::string part = seg::partial_name(filtfile);
            seg::remove_regular(part);
            FilterSettings settings{s.filter_kind, p.bwd, s.npoles, freq, s.tmin, s.tmax, s.iphase};
            try {
                filter(s.ntr, s.input, s.out_channel, part, settings, s.work.s1, s.work.s2);
                seg::publish(s.out_channel, filtfile);
            } catch (...) {
                s.out_channel.close();
                seg::remove_regular(part);
                throw;
            }
        } else {
            s.input.name = s.filtname;
            if (s.input.read(1, s.work.s1) != 0) {
                s.in_channel.close();
                seg::remove_regular(filtfile);
                throw fields::Stop{1, free_line(" ABORT--Filter file missing")};
            }
            // The frequency as the file name codes it: cut to one decimal.
            freq = static_cast<float>(ifreq) / 10.0f;
            out << free_line(" ") << "  FREQUENCY= " << fix(freq, 8, 1) << '\n';
        }

        // 5. The scan opens the filtered file afresh.
        s.listing << std::string(50, '-') << '\n' << "  FREQUENCY= " << fix(freq, 10, 1) << '\n';
        s.in_channel.close();
        s.out_channel.close();
        s.input.name = s.filtname;

        // 6. Velocity scan, evenly spaced in slowness from vmin to vmax.
        const float dz = std::fabs(w.zmax - w.zmin);
        s.sembs[row] = -1.0e20f;
        s.scan.channel.close();
        s.scan.rec = 0;
        int ibest = 1;
        for (int l = 1; l <= nvel; ++l) {
            const float v = dz / (static_cast<float>(nvel - l) *
                                      ((1.0f / p.vmin - 1.0f / p.vmax) *
                                       (dz / static_cast<float>(nvel - 1))) +
                                  dz / p.vmax);
            const float semb = velscn(s.input, freq, p.ivscn, v, s.geometry, w, s.work, s.scan,
                                      s.code_scale);
            s.listing << "  Velocity=" << fix(v, 8, 1) << " Semblance=" << fix(semb, 10, 4) << '\n';
            s.semblance.write(sci(freq, 14, 7) + sp(1) + sci(v, 14, 7) + sp(1) + sci(semb, 14, 7) + '\n');
            if (semb > s.sembs[row]) {
                ibest = l;
                s.sembs[row] = semb;
            }
            s.vtrial[static_cast<std::size_t>(l - 1)] = v;
        }
        finish_scan_file(s.scan);

        // 7. A maximum at either end of the trial range has no bracket.
        if (ibest == 1) out << free_line("  ABORT--vmin too large");
        if (ibest == nvel) out << free_line("  ABORT--vmax too small");

        float tbar = 0.0f;
        float svar = 0.0f;
        int ngs = 0;
        if (ibest == 1 || ibest == nvel) {
            // 8. A row of zeros.
            s.freqs[row] = freq;
            s.vels[row] = s.verrs[row] = s.tbars[row] = s.tvars[row] = s.sembs[row] = 0.0f;
            for (int m = 0; m < nwin; ++m) s.shifts[static_cast<std::size_t>(m)] = 0.0f;
        } else {
            // 9. Refine, measure the residual shifts, and the uncertainty.
            const auto b = static_cast<std::size_t>(ibest - 1);
            const GoldenResult g = gs(s.vtrial[b - 1], s.vtrial[b], s.vtrial[b + 1], s.input,
                                      s.geometry, w, s.work);
            s.sembs[row] = g.semblance;
            s.vels[row] = g.vbest;
            s.freqs[row] = freq;
            ngs = g.ngs;
            s.listing << sp(1) << std::string(57, '_') << '\n';
            const ShiftSpread spread = tvar(g.vbest, s.input, s.geometry, w, s.work, s.listing,
                                            std::span<float>(s.shifts.data(), static_cast<std::size_t>(nwin)),
                                            freq);
            tbar = spread.tbar;
            svar = spread.svar;
            s.listing << '\n'
                      << '\n'
                      << sp(5) << "Velocity=" << fix(s.vels[row], 10, 3) << " Average Shift (sec.)="
                      << fix(tbar, 10, 5) << '\n'
                      << sp(25) << "Shift Variance (sec.)=" << fix(svar, 10, 5) << '\n'
                      << '\n';
            s.tbars[row] = tbar;
            s.tvars[row] = svar;
            s.listing << free_line("     Relative Time Shifts (sec.)")
                      << free_line("Trace_no  Elev       Depth    Time_Shift");
            for (int m = 1; m <= nwin; ++m) {
                const int i = w.itr1 + m - 1;
                s.listing << sp(2) << int_(i, 5) << sp(2)
                          << fix(s.geometry.elev[static_cast<std::size_t>(i)], 8, 2) << sp(2)
                          << fix(s.geometry.depth[static_cast<std::size_t>(i)], 8, 2) << sp(2)
                          << fix(s.shifts[static_cast<std::size_t>(m - 1)], 10, 5) << '\n';
            }
            s.verrs[row] = velocity_uncertainty(
                std::span<const float>(s.geometry.depth.data() + w.itr1, static_cast<std::size_t>(nwin)),
                std::span<const float>(s.shifts.data(), static_cast<std::size_t>(nwin)), tbar, s.vels[row],
                svar, s.input.dt);
        }

        // 10. This frequency's page of the quality-control script.
        const int lastflag = k == s.nfreq ? 1 : 0;
        const seg::Header& h = seg::header;
        s.qc.gvplot(nwin,
                    std::span<const float>(s.geometry.elev.data() + w.itr1, static_cast<std::size_t>(nwin)),
                    std::span<const float>(s.shifts.data(), static_cast<std::size_t>(nwin)), s.vels[row],
                    tbar, s.verrs[row], s.freqs[row], h.label(), h.year(), h.day_of_year(), lastflag);

        // 11. History line, on a line of its own even when the file ended
        // without a line end.
        if (s.history_unterminated) {
            s.history << '\n';
            s.history_unterminated = false;
        }
        s.history << sp(1);
        for (const float v : {s.freqs[row], s.vels[row], s.verrs[row], s.sembs[row], s.tbars[row], s.tvars[row]})
            s.history << sci(v, 14, 7) << sp(1);
        s.history << '\n';

        // 12. Console summary.
        out << sp(5) << "Freq=" << fix(s.freqs[row], 6, 1) << "  Vel.=" << fix(s.vels[row], 7, 1)
            << " m/s    +/-" << fix(s.verrs[row], 5, 0) << "  SEMB=" << fix(s.sembs[row], 8, 5) << sp(1)
            << int_(ngs, 5) << " golden searches\n"
            << std::flush;

        // 13. Done with the filtered file.
        s.in_channel.close();
        if (p.iskp < 0) seg::remove_regular(filtfile);

        s.history.flush();
        check(s.history, "dvel.his");
        check(s.listing, listing_file);
    }
}

void dispersion_table(RunState& s) {
    s.listing << std::string(50, '-') << '\n'
              << free_line("  BODY WAVE DISPERSION CURVE") << free_line("  (Golden Section Search)") << '\n'
              << sp(5) << " Frequency" << sp(5) << "Phase Vel." << sp(5) << "+/- m/s" << sp(5)
              << " Semblance" << sp(7) << "Tbar" << sp(7) << "Tvar\n"
              << '\n';
    for (int k = 1; k <= s.nfreq; ++k) {
        const auto r = static_cast<std::size_t>(k - 1);
        s.listing << sp(5) << fix(s.freqs[r], 10, 2) << sp(5) << fix(s.vels[r], 10, 2) << sp(3)
                  << fix(s.verrs[r], 10, 6) << sp(5) << fix(s.sembs[r], 10, 4) << sp(1)
                  << fix(s.tbars[r], 10, 4) << sp(1) << fix(s.tvars[r], 10, 4) << '\n';
    }
}

}  // namespace dvel

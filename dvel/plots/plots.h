// gnuplot scripts of a dvel run: the dispersion curve ("dvel.gp"), the
// per-frequency quality-control pages ("dvelqc.gp") and the four semblance
// surface scripts. All are written to the current directory; a script that
// cannot be created or written throws fields::OutputError naming it.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace dvel {

// gvplot2: writes "dvel.gp", the two-panel dispersion page (velocity with
// 95 % bars, semblance) that gnuplot renders into "dvel.ps".
// Input:  nfreq  frequencies of the run; freqs, vels, verrs, sembs hold at
//                least nfreq entries (entry k - 1 for frequency k);
//         emin, emax  elevation window of the run, shown in both titles;
//         label  the 4 header label bytes, copied unchanged (a shorter view
//                is blank-padded, a longer one cut to 4);
//         year, day_of_year  header fields for the title stamp.
// Output: "dvel.gp" created or replaced: 41 + 2 * max(nfreq, 0) lines.
// Notes:  With nfreq < 1 the data blocks hold only their "e" lines and the
//         axes run to 1 Hz and 500 m/s. A window end or axis limit too
//         wide for its field is written with fewer decimals (fields::fix_fit);
//         a year or day out of range is "****". Throws fields::OutputError when the
//         file cannot be created, written or closed.
void gvplot2(int nfreq, std::span<const float> freqs, std::span<const float> vels,
             std::span<const float> verrs, std::span<const float> sembs, float emin, float emax,
             std::string_view label, std::int16_t year, std::int16_t day_of_year);

// The quality-control script of one run: created with its preamble by the
// first page, closed by the page with lastflag set. One object is one run: a
// second object starts a new script, replacing the file.
class QcPlot {
public:
    // gvplot: appends the page of one frequency.
    // Input:  nwin  window receivers (at least 1); elev, shifts  their
    //               elevations (m) and residual shifts (s), nwin entries each,
    //               in trace order; vel, verr  velocity and its uncertainty
    //               (m/s); tbar  average shift (s); freq  frequency (Hz);
    //               label, year, day_of_year  title stamp as for gvplot2;
    //               lastflag  true on the last frequency of the run.
    // Output: the first call of the object creates "dvelqc.gp" (replacing
    //         it) and writes the 4-line preamble; every call appends a page
    //         of 19 + nwin lines and flushes it; lastflag closes the file.
    // Notes:  The run makes no call after the one with lastflag; should
    //         one come, the closed script is reopened for appending and gets
    //         one more page without a preamble. Throws fields::OutputError when
    //         the file cannot be created, written or closed.
    void gvplot(int nwin, std::span<const float> elev, std::span<const float> shifts, float vel, float tbar,
                float verr, float freq, std::string_view label, std::int16_t year, std::int16_t day_of_year,
                bool lastflag);

private:
    bool ifirst_ = true;
    std::ofstream file_;
};

// fgnuplot: writes "GRYplot.gp", "MSHplot.gp", "CLRplot.gp", "CNTplot.gp" and
// renders the colour and contour maps.
// Input:  runcmd  runs one command line and returns when it has finished (the
//                 program passes its command runner); console  standard
//                 output for the plotting messages.
// Output: the four scripts created or replaced; the commands
//         "gnuplot CLRplot.gp " and "gnuplot CNTplot.gp " (trailing blank
//         included) issued in that order, each after its two messages.
// Notes:  "CNTplot.gp" is written only after the colour-map command has
//         returned. The commands' outcome is not examined. Throws
//         fields::OutputError when a script cannot be created, written or closed.
void fgnuplot(const std::function<void(std::string_view)>& runcmd, std::ostream& console);

}  // namespace dvel

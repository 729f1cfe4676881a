// gnuplot scripts of a dvel run: the dispersion curve ("dvel.gp"), the
// per-frequency quality-control pages ("dvelqc.gp") and the four semblance
// surface scripts. All are written to the current directory; a script that
// cannot be created or written throws fields::IoError naming it.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace dvel {

// gvplot2: writes "dvel.gp" for the first nfreq entries of the four columns
// (entry k - 1 for frequency k). label is the 4 header label bytes.
void gvplot2(int nfreq, std::span<const float> freqs, std::span<const float> vels,
             std::span<const float> verrs, std::span<const float> sembs, float emin, float emax,
             std::string_view label, std::int16_t year, std::int16_t day_of_year);

// The quality-control script of one run: created with its preamble by the
// first page, closed by the page with lastflag 1.
class QcPlot {
public:
    // gvplot: appends the page of one frequency (nwin window receivers).
    void gvplot(int nwin, std::span<const float> elev, std::span<const float> shifts, float vel,
                float tbar, float verr, float freq, std::string_view label, std::int16_t year,
                std::int16_t day_of_year, int lastflag);

private:
    bool ifirst_ = true;
    std::ofstream file_;
};

// fgnuplot: writes "GRYplot.gp", "MSHplot.gp", "CLRplot.gp", "CNTplot.gp" and
// renders the colour and contour maps through `runcmd`, with its console
// messages on `console`.
void fgnuplot(const std::function<void(std::string_view)>& runcmd, std::ostream& console);

}  // namespace dvel

// The results as files: JSON for other tools, a CSV table per frequency, the
// console summary, and the figure drawn by gnuplot.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/gnuplot.h"
#include "common/utf8_text.h"
#include "fields/errors.h"

#include "vspq/analysis.h"

namespace vspq {

// json_text: the results as a JSON document (see the README for its keys).
std::string json_text(const Results& r, const std::string& gather);

// csv_text: one line per analysis frequency:
// frequency_hz,velocity_m_s,stderr_m_s,fit_velocity_m_s,snr,ratio_traces.
std::string csv_text(const Results& r);

// summary_text: the console summary: band, traces, both Q estimates with
// their intervals and whether they agree (or why they are not compared).
std::string summary_text(const Results& r);

// agree: whether the two 1/Q estimates differ by less than 1.96 times the
// standard error of their difference.
bool agree(const QEstimate& a, const QEstimate& b);

// not_compared: why the two Q estimates of r are not compared, or "" when
// they are: a fit whose model misses its data (misfit poor) measures no
// constant Q, and a verdict over it would vouch for a number that means
// nothing. "the spectral-ratio fit does not describe the data", "the
// dispersion fit ...", "the spectral-ratio and dispersion fits do not ...".
std::string not_compared(const Results& r);

// A gnuplot that is missing or fails.
class PlotError : public fields::Error {
public:
    using fields::Error::Error;
};

// How long gnuplot may take to draw the figure: the toolset's one limit.
using common::kGnuplotTimeLimit;

// What the figure names: the gather file and the elevations that chose
// the window.
struct Subject {
    std::string gather;
    double emin = 0.0, emax = 0.0;
};

// A range of an axis.
struct Range {
    double lo = 0.0, hi = 0.0;
};

// padded: [lo, hi] widened by `fraction` of its span at each end (a span
// of 0 taken as 2 % of hi).
Range padded(double lo, double hi, double fraction);

// padded_log: [lo, hi] (both > 0) on a log axis, widened at each end by
// `fraction` of its span in decades, at least a 30th of a decade.
Range padded_log(double lo, double hi, double fraction);

// How far past its outermost point each axis of the figure reaches, as a
// fraction of its span: nothing sits on the frame.
constexpr double kAxisMargin = 0.07;

// How far error bars may widen the velocity axis beyond the points, as a
// fraction of the points' span at each end: the points keep at least a
// third of the panel however wide a bar is (one wild bar of a noisy gather,
// millions of m/s, once flattened every point onto one line), while the
// bars of ordinary scatter, about as wide as the points' spread, stay whole.
constexpr double kBarReach = 1.0;

// The figure's velocity axis: its range, and the range its error bars are
// cut to (inside it by the margin, so that a cut end and its marker stay
// clear of the frame).
struct VelocityAxis {
    Range range, bars;
};

// velocity_axis: the figure's velocity axis.
// Input:  r's measured velocities, dvel's rows and the fitted constant-Q
//         curve over the band (the points), with their error bars.
// Output: bars: the points' range widened by kBarReach of its span at each
//         end (padded); range: the points' range widened by the bars' ends
//         as far as `bars`, then padded by kAxisMargin. A bar that leaves
//         `bars` is drawn cut there, with a marker at the cut.
VelocityAxis velocity_axis(const Results& r);

// log_tics: the tic values of a log axis over [lo, hi]: 1, 2 and 5 times
// the powers of ten (5, 10, 20, 50, 100, 200, 500 ...), or every whole
// multiple 1..9 when fewer than 3 of those fall in the range.
std::vector<double> log_tics(double lo, double hi);

// plot_script: the gnuplot script drawing the figure into `png` from the
// data file `data` (both names quoted by gnuplot's rules), terminal
// pngcairo when `cairo`, else png. Titles: the gather's file name, traces,
// window elevations and band over both panels; each panel its Q with the
// 95 % interval and its misfit, and when the model misses, that it does.
// Every axis reaches past its outermost point by kAxisMargin of its span
// (of its decades on the log frequency axis); the velocity axis is
// velocity_axis, and bars it cuts are marked, with a key entry "error bar
// beyond the axis".
std::string plot_script(const Results& r, const Subject& subject, const std::string& data,
                        const std::string& png, bool cairo);

// plot_data: the data file the script reads: blocks of dispersion, fitted
// curve, history rows, spectral-ratio slopes and their fitted line, then
// the ends of the error bars cut at the top and at the bottom of the
// velocity axis, separated by two blank lines. Dispersion and history rows
// give frequency, velocity and the bar's ends, cut to velocity_axis.
std::string plot_data(const Results& r);

// draw_figure: writes data and script beside the figure, runs gnuplot on
// the script (no shell, at most kGnuplotTimeLimit) to draw into the
// temporary of `picture`, for the caller to publish with the other outputs.
// Notes:  Throws PlotError when gnuplot is missing, fails (its last message
//         given as the reason) or draws nothing, fields::OutputError when a
//         file cannot be written. Scratch files are removed in every case.
void draw_figure(const Results& r, const Subject& subject, common::AtomicFile& picture);

// utf8_or_escaped: `text` with every byte that is not part of valid UTF-8
// written as \xHH, for names that go into JSON (one rule for every program).
using common::utf8_or_escaped;

// quoted: `text` as a gnuplot single-quoted string ('' for each ').
std::string quoted(const std::string& text);

}  // namespace vspq

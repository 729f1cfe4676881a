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
// their intervals and whether they agree.
std::string summary_text(const Results& r);

// agree: whether the two 1/Q estimates differ by less than 1.96 times the
// standard error of their difference.
bool agree(const QEstimate& a, const QEstimate& b);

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

// log_tics: the tic values of a log axis over [lo, hi]: 1, 2 and 5 times
// the powers of ten (5, 10, 20, 50, 100, 200, 500 ...), or every whole
// multiple 1..9 when fewer than 3 of those fall in the range.
std::vector<double> log_tics(double lo, double hi);

// plot_script: the gnuplot script drawing the figure into `png` from the
// data file `data` (both names quoted by gnuplot's rules), terminal
// pngcairo when `cairo`, else png. Titles: the gather's file name, traces,
// window elevations and band over both panels; each panel its Q with the
// 95 % interval and its misfit, and when the model misses, that it does.
// Every axis reaches past its outermost point by 7 % of its span (of its
// decades on the log frequency axis).
std::string plot_script(const Results& r, const Subject& subject, const std::string& data,
                        const std::string& png, bool cairo);

// plot_data: the data file the script reads: blocks of dispersion, fitted
// curve, history rows and spectral-ratio slopes, separated by two blank lines.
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

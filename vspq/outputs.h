// The results as files: JSON for other tools, a CSV table per frequency, the
// console summary, and the figure drawn by gnuplot.
#pragma once

#include <stdexcept>
#include <string>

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

// write_atomically: `text` under `name`, written to a temporary file in the
// same directory and renamed over `name` once complete.
// Notes:  Throws fields::OutputError naming the file; the temporary is
//         removed and a file already under `name` left as it was.
void write_atomically(const std::string& name, const std::string& text);

// A gnuplot that is missing or fails.
class PlotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// plot_script: the gnuplot script drawing the figure into `png` from the
// data file `data` (both names quoted by gnuplot's rules), terminal
// pngcairo when `cairo`, else png.
std::string plot_script(const Results& r, const std::string& data, const std::string& png, bool cairo);

// plot_data: the data file the script reads: blocks of dispersion, fitted
// curve, history rows and spectral-ratio slopes, separated by two blank lines.
std::string plot_data(const Results& r);

// render_figure: writes data and script to temporaries beside `png`, runs
// gnuplot on the script (no shell), renames the picture into place.
// Notes:  Throws PlotError when gnuplot cannot be started or fails (the
//         picture is then not touched), fields::OutputError when a file
//         cannot be written.
void render_figure(const Results& r, const std::string& png);

// quoted: `text` as a gnuplot single-quoted string ('' for each ').
std::string quoted(const std::string& text);

}  // namespace vspq

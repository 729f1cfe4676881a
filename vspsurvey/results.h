// The survey's results: OUTDIR/survey.csv, the dispersion rows of every
// completed gather (and its Q from vspq), and OUTDIR/survey.png drawn by
// gnuplot from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vspsurvey/gather_run.h"
#include "vspsurvey/survey.h"

namespace vspsurvey {

// The header line of survey.csv, and the Q columns it gains with vspq (no
// line end): Q by spectral ratio and from dispersion with their intervals,
// then Q from dvel's own rows (q_history, its interval) and the notes of
// the gather's Q (a rejected fit, a Q from dvel's rows that could not be
// fitted), new columns going at the end so that a reader of the earlier
// ones reads them where they were.
extern const char* const kSurveyHeader;
extern const char* const kQColumns;

// history_rows: the rows of dvel.his from byte `offset` on (the last run's),
// each the six values as written there.
// Notes:  Throws fields::InputError naming the file when it cannot be read
//         or a row does not hold six values.
std::vector<std::vector<std::string>> history_rows(const std::string& path, long long offset);

// One Q estimate of a vspq.json: Q and its 95 % interval, each missing
// where vspq gives none (Q unbounded, an interval without an end).
struct QValue {
    std::optional<double> q, low, high;
    // The fit's misfit (reduced chi-square) and the value above which vspq
    // rejects it: constant Q then does not describe the data, and the Q is
    // no result.
    std::optional<double> misfit{}, limit{};
    bool rejected = false;
};

// A gather's Q from its vspq.json: by spectral ratio, from dispersion, and
// from dvel's rows (when vspq read dvel.his).
struct QResults {
    QValue spectral_ratio, dispersion;
    std::optional<QValue> history{};
};

// read_q: the Q estimates of a vspq.json (q, ci95 and misfit of
// q_spectral_ratio, q_dispersion and, when there, q_dispersion_history).
// Notes:  Throws fields::InputError naming the file when it cannot be read
//         or lacks those keys.
QResults read_q(const std::string& path);

// q_values: q_spectral_ratio.q and q_dispersion.q of a vspq.json as
// survey.csv writes them, each empty where Q is null (unbounded).
// Notes:  Throws as read_q.
void q_values(const std::string& path, std::string& spectral_ratio, std::string& dispersion);

// plain_decimal: a number as dvel.his writes it (Fortran E format,
// "0.1961427E+04") as a plain decimal holding the same digits ("1961.427"):
// the point moved by the exponent, zeros that carry no digit dropped.
// Output: nullopt when `text` is not a decimal number.
std::optional<std::string> plain_decimal(std::string_view text);

// One complete gather's results, for the figure.
struct GatherResults {
    long long key = 0;
    double offset_m = 0.0;
    std::vector<std::pair<double, double>> velocities;  // (frequency, velocity) measured
    std::optional<QResults> q;                          // when vspq ran
};

// survey.csv and what the figure and summary need of it.
struct SurveyTable {
    std::string csv;
    std::vector<GatherResults> gathers;       // every complete gather, in key order
    std::vector<long long> without_velocity;  // complete gathers where every frequency aborted
    std::vector<long long> plots_missing;     // complete gathers whose dvel (vspq) drew no plots
    std::vector<long long> rejected_q;        // complete gathers with a Q whose fit vspq rejected
};

// survey_table: survey.csv for the gathers (in key order) whose directories
// below `outdir` are complete for `a` and for the traces of `traces` (each
// gather's checksum as split, by key); gathers not complete, or not in
// `traces`, have no rows.
// Notes:  Every value is a plain decimal with the digits it was written
//         with; a frequency where dvel found no velocity (its row of zeros,
//         "ABORT--vmin too large" and the like) has empty velocity,
//         uncertainty and semblance cells, as a Q vspq did not bound has.
//         A Q whose fit vspq rejected (its misfit "poor") has empty cells
//         too, and the notes cell says so with its Q and misfit
//         ("dispersion Q 41.7 rejected: misfit 6.1 above 2.99"); so does
//         the reason a gather has no Q from dvel's rows.
SurveyTable survey_table(const std::vector<Gather>& gathers, const std::string& outdir, const Analysis& a,
                         const std::map<long long, std::uint64_t>& traces);

// q_axis_range: the range of the Q axis of survey.png for these estimates:
// every Q and interval end shown, and at least the median Q +-10 %, so
// that a scatter of a per cent does not fill the panel as if it were
// structure; then 5 % of the range added at either end as a margin.
// Output: (low, high); nullopt when no estimate has a Q.
std::optional<std::pair<double, double>> q_axis_range(const std::vector<QValue>& estimates);

// The margin of the offset axis beyond the outermost offsets, as a part of
// their span: the end points clear of the frame, the axis still the
// survey's offsets (gnuplot's own range runs on to its next round tic,
// 200 m short of a first offset of 30 m). Offsets all one have no span: a
// part of the offset, and at least some metres, either side.
constexpr double kOffsetMargin = 0.05;
constexpr double kSingleOffsetMargin = 0.1;
constexpr double kSingleOffsetMetres = 10.0;

// offset_axis_range: the range of the source-offset axis of survey.png
// (and of its colour bar): the offsets and kOffsetMargin of their span
// beyond each end; when they are all one, kSingleOffsetMargin of the
// offset, and at least kSingleOffsetMetres.
// Output: (low, high); nullopt when there is no offset.
std::optional<std::pair<double, double>> offset_axis_range(const std::vector<double>& offsets);

// What the figure's title names: the survey file and the analysis
// arguments EMIN EMAX VMIN VMAX NVEL FMIN FMAX DELF BWD, as given.
struct FigureTitle {
    std::string survey;
    std::vector<std::string> params;
};

// survey_plot: the gnuplot script of survey.png, writing `output` (a name
// in the directory where gnuplot runs), its data read from kPlotData there,
// and that data: phase velocity against frequency, a curve per gather
// coloured by its offset under a colour bar, and with Q a second panel of Q
// against offset with its 95 % intervals as error bars, a Q whose fit vspq
// rejected drawn apart as such, on an offset axis of offset_axis_range.
// The survey file, window and band are in the title, as text gnuplot
// cannot read as anything else.
void survey_plot(const SurveyTable& table, const FigureTitle& title, const std::string& output,
                 std::string& script, std::string& data);

// draw_survey: OUTDIR/survey.png by gnuplot from survey_plot. The script
// and its data are temporary files in OUTDIR, where gnuplot runs.
// Output: empty when drawn, else why not, in this program's words (no
// velocity to draw, gnuplot missing or failed).
std::string draw_survey(const std::string& outdir, const SurveyTable& table, const FigureTitle& title);

// remove_plot_files: the gnuplot script and data a killed run may have left
// in OUTDIR (and their temporaries), so that none outlives the next run.
void remove_plot_files(const std::string& outdir);

}  // namespace vspsurvey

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
// line end).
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
};

// A gather's Q from its vspq.json: by spectral ratio and from dispersion.
struct QResults {
    QValue spectral_ratio, dispersion;
};

// read_q: the Q estimates of a vspq.json (q and ci95 of q_spectral_ratio
// and q_dispersion).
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
};

// survey_table: survey.csv for the gathers (in key order) whose directories
// below `outdir` are complete for `a` and for the traces of `traces` (each
// gather's checksum as split, by key); gathers not complete, or not in
// `traces`, have no rows.
// Notes:  Every value is a plain decimal with the digits it was written
//         with; a frequency where dvel found no velocity (its row of zeros,
//         "ABORT--vmin too large" and the like) has empty velocity,
//         uncertainty and semblance cells, as a Q vspq did not bound has.
SurveyTable survey_table(const std::vector<Gather>& gathers, const std::string& outdir, const Analysis& a,
                         const std::map<long long, std::uint64_t>& traces);

// q_axis_range: the range of the Q axis of survey.png for these estimates:
// every Q and interval end shown, and at least the median Q +-10 %, so
// that a scatter of a per cent does not fill the panel as if it were
// structure; then 5 % of the range added at either end as a margin.
// Output: (low, high); nullopt when no estimate has a Q.
std::optional<std::pair<double, double>> q_axis_range(const std::vector<QValue>& estimates);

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
// against offset with its 95 % intervals as error bars. The survey file,
// window and band are in the title, as text gnuplot cannot read as
// anything else.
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

// The survey's results: OUTDIR/survey.csv, the dispersion rows of every
// completed gather (and its Q from vspq), and OUTDIR/survey.png drawn by
// gnuplot from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vspsurvey/gather_run.h"
#include "vspsurvey/survey.h"

namespace vspsurvey {

// The header line of survey.csv without and with the Q columns (no line end).
extern const char* const kSurveyHeader;
extern const char* const kQColumns;

// history_rows: the rows of dvel.his from byte `offset` on (the last run's),
// each the six values as written there.
// Notes:  Throws fields::InputError naming the file when it cannot be read
//         or a row does not hold six values.
std::vector<std::vector<std::string>> history_rows(const std::string& path, long long offset);

// q_values: q_spectral_ratio.q and q_dispersion.q of a vspq.json, each empty
// where Q is null (unbounded).
// Notes:  Throws fields::InputError naming the file when it cannot be read
//         or lacks those keys.
void q_values(const std::string& path, std::string& spectral_ratio, std::string& dispersion);

// survey_csv: survey.csv for the gathers (in key order) whose directories
// below `outdir` are complete for `a` and for the traces of `traces` (each
// gather's checksum as split, by key); gathers not complete, or not in
// `traces`, have no rows.
std::string survey_csv(const std::vector<Gather>& gathers, const std::string& outdir, const Analysis& a,
                       const std::map<long long, std::uint64_t>& traces);

// draw_survey: OUTDIR/survey.png from the text of survey.csv: phase
// velocity against frequency, a curve for every gather coloured by its
// offset, and with the Q columns a second panel of Q against offset. The
// gnuplot script and its data are temporary files in OUTDIR, where gnuplot
// runs on fixed file names, so no name or value of the survey reaches the
// script.
// Output: empty when drawn, else why not (gnuplot missing or failed).
std::string draw_survey(const std::string& outdir, const std::string& csv, bool with_q);

// remove_plot_files: the gnuplot script and data a killed run may have left
// in OUTDIR (and their temporaries), so that none outlives the next run.
void remove_plot_files(const std::string& outdir);

}  // namespace vspsurvey

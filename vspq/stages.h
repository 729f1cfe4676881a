// The stages of the measurement, in the order analyse runs them: the band
// setting, live traces, the dominant period, first breaks, the moveout
// check, the window, polarity, the analysis band, the rows of the analysis
// frequencies and the Q fits. Each works on what the stages before it found
// and returns a small result; a stage that needs samples reads them through
// a TraceSource, so that it runs as well on traces made in memory as on a
// file's.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fields/errors.h"
#include "vspq/fits.h"
#include "vspq/gather.h"
#include "vspq/history.h"
#include "vspq/phase_velocity.h"
#include "vspq/spectra.h"
#include "vspq/spectral_ratio.h"

namespace vspq {

// Least signal-to-noise energy ratio of a spectral value the fits use, and
// of the band chosen from the data; the floor of that band, in signal energy
// below its peak.
constexpr double kLeastSnr = 10.0;
constexpr double kBandFloor = 1e-3;

// Why a trace was left out, for the count of each kind when too few remain.
enum class Cause { dead, no_pick, unclear, off_moveout, ambiguous };

// A trace left out of the measurement, and why.
struct Rejected {
    int trace = 0;  // record number
    std::string reason;
    Cause cause = Cause::dead;
};

// One analysis frequency.
struct FrequencyRow {
    PhaseVelocity pv;
    double snr = 0.0;      // median signal-to-noise energy ratio over the used traces
    int ratio_traces = 0;  // traces whose amplitude enters the spectral-ratio fit
};

// The window being analysed, as the stages' messages name it.
struct WindowLabel {
    std::string file;
    int first = 0, last = 0;  // record numbers
    int records = 0;          // traces in the file

    // error: "vspq: gather 'FILE', traces FIRST..LAST: " followed by `why`.
    fields::InputError error(const std::string& why) const;
};

// The least number of usable traces a measurement needs: the moveout and
// the fits of delay and amplitude against distance need a third trace to
// have any residual.
constexpr std::size_t kLeastTraces = 3;

// too_few_traces: the error for a window left with fewer than kLeastTraces
// usable traces.
// Input:  usable how many are left (none: fewer than kLeastTraces, the
//         number not known); rejected the traces left out so far; more a
//         reason beyond them ("" for none), e.g. what the moveout found.
// Output: "vspq: only 2 usable traces in the window of 'FILE' (3 needed):
//         5 dead, 1 without a clear first break, 40 off the moveout", each
//         kind of rejection counted in the order the stages find them, then
//         `more`, then the traces of the file outside the window ("47
//         outside the window (traces 1..1 of 48)"); a window that is the
//         whole of a file of too few traces says that the file holds them.
fields::InputError too_few_traces(const WindowLabel& label, std::optional<std::size_t> usable,
                                  std::span<const Rejected> rejected, const std::string& more = "");

// check_band_setting: a band given on the command line against the gather.
// Input:  fmin, fmax Hz (both set or neither); dt s; file the gather's name.
// Output: nothing; throws fields::InputError naming the band, the Nyquist
//         frequency and the file unless 0 < fmin < fmax < Nyquist.
void check_band_setting(std::optional<double> fmin, std::optional<double> fmax, double dt,
                        const std::string& file);

// ------------------------------------------------------------ live traces

struct LiveTraces {
    std::vector<std::size_t> live;  // indices of the traces that carry energy, in order
    std::vector<Rejected> dead;     // the others, in order
};

// find_live_traces: the traces with energy worth the name.
// Input:  trace(i) for the `traces` of the window, each read once in order.
// Output: a trace is dead when its energy (sum of squares) is 0 or at most
//         1e-12 of the median energy of the window (the upper median).
// Notes:  Throws too_few_traces when fewer than 3 traces are live.
LiveTraces find_live_traces(const TraceSource& trace, std::span<const Trace> traces,
                            const WindowLabel& label);

// ------------------------------------------------------- dominant period

struct DominantPeriod {
    double frequency = 0.0;        // Hz
    int period = 0;                // samples in one period, at least 2
    int taper = 0;                 // samples in half a period, at least 2
    double low = 0.0, high = 0.0;  // Hz: the run of bins around the peak within 20 dB of it
};

// dominant_period: the peak of the mean energy spectrum of whole traces.
// Input:  trace(i) for the live traces (ns samples each), dt s.
// Output: the frequency of the peak bin above 0 Hz of an FFT of
//         max(ns, 2) samples, and its period and half period in samples
//         (rounded); the band around it where the mean energy stays within
//         20 dB of the peak.
DominantPeriod dominant_period(const TraceSource& trace, std::span<const std::size_t> live, int ns,
                               double dt);

// ----------------------------------------------------------- first breaks

struct FirstBreaks {
    std::vector<std::size_t> traces;  // indices of the picked traces, in order
    std::vector<double> distance;     // m, per picked trace
    std::vector<double> time;         // s, per picked trace
    std::vector<Rejected> unpicked;   // live traces the picks file leaves out, or without a clear onset
};

// first_breaks: the first break of each live trace.
// Input:  trace(i) for the live traces (ns samples); traces the window's
//         geometry; given picks by record number, with the file's name for
//         messages (null: the energy-ratio picker on each trace, band-passed
//         to the gather's band (0 below low / 2, full from low to high, 0
//         above 2 high or Nyquist), with windows of one dominant period);
//         dt s.
// Output: the picks, in the order of `live`; a picked onset less clear
//         than kLeastClarity is left out as unpicked, with its clarity.
// Notes:  Throws too_few_traces when fewer than 3 traces are picked, counting
//         them with `dead`, the traces left out before.
FirstBreaks first_breaks(const TraceSource& trace, std::span<const std::size_t> live,
                         std::span<const Trace> traces, const std::map<int, double>* given,
                         const std::string& given_name, int ns, double dt, const DominantPeriod& dominant,
                         const WindowLabel& label, std::span<const Rejected> dead = {});

// --------------------------------------------------------- moveout check

struct MoveoutCheck {
    double velocity = 0.0;            // apparent straight-ray velocity of the kept picks, m/s
    std::vector<std::size_t> traces;  // indices of the kept traces, in order
    std::vector<double> pick;         // s, per kept trace
    std::vector<double> distance;     // m, per kept trace
    std::vector<double> predicted;    // s, the moveout's time at each kept trace
    std::vector<Rejected> outliers;   // picks off the straight ray
};

// check_moveout: the picks against a straight-ray moveout (fit_moveout),
// or, where they bend, against a broken line.
// Input:  the picks; traces the window's geometry; the dominant frequency
//         Hz; dt s. Residuals within max(1/4 period, 2 dt) are never
//         outliers.
// Output: the picks kept and the moveout's times at them; the outliers with
//         their pick and residual. The picks bend when a broken line
//         (hinges at the distance quantiles, segments_for the picks; its
//         outliers found as fit_moveout finds them) fits them significantly
//         better than a straight line and parts from it by more than 2 dt
//         (bends); the broken line then gives the times and the outliers.
// Notes:  Throws too_few_traces (counting `dead`, the traces left out before
//         the picking, and the unpicked ones) when fewer than 3 picks agree
//         with a straight ray or all lie at one distance; label.error when
//         the times do not increase with distance.
MoveoutCheck check_moveout(const FirstBreaks& picks, std::span<const Trace> traces, double dominant_frequency,
                           double dt, const WindowLabel& label, std::span<const Rejected> dead = {});

// ---------------------------------------------------------------- window

// The arrival window: a taper and half a period before each pick, the gate
// after it, a taper after that.
struct ArrivalWindow {
    double dt = 0.0;           // s
    int taper = 0;             // samples of each tapered end
    int pre = 0;               // samples before the pick: two tapers
    std::vector<int> start;    // per kept trace: its first sample (may be < 0)
    double latest = 0.0;       // latest kept pick, s
    double duration = 0.0;     // time of the last sample, s
    double gate = 0.0;         // s after the pick
    bool gate_chosen = false;  // from the data, not the command line

    // samples: the window's length in samples for a gate of `gate_s` s.
    int samples(double gate_s) const;
};

// plan_window: the window for the kept picks.
// Input:  pick s per kept trace (at least 1), along the moveout; taper
//         samples; ns samples of dt s; gate s after the pick (none: 4
//         periods of the dominant frequency, cut to what the traces hold
//         after the latest pick).
// Output: the window; start = pick rounded to a sample, less pre.
// Notes:  Throws label.error when a given gate runs past the end of the
//         traces after the latest pick, or when the gate is no longer than
//         the two tapers (one dominant period), naming that period.
ArrivalWindow plan_window(std::span<const double> pick, int taper, int ns, double dt,
                          std::optional<double> gate, double dominant_frequency, const WindowLabel& label);

// --------------------------------------------------------------- polarity

struct Polarity {
    std::vector<int> sign;            // per kept trace: +1, -1 for a reversed one, 0 ambiguous
    std::vector<int> reversed;        // record numbers of the reversed traces, in order
    std::vector<Rejected> ambiguous;  // traces left out, with their correlation
};

// The neighbours on each side a trace's polarity is judged against.
constexpr int kPolarityNeighbours = 5;

// find_polarity: each kept trace against the stack of its neighbours over
// the window (polarity_signs).
// Input:  trace(i) for the kept traces (ns samples each); kept their
//         indices; traces the window's geometry; window its starts and
//         gate. Samples outside a trace count as 0.
// Output: the signs, the reversed traces and the ambiguous ones. A trace is
//         clear when its window holds at least 4 times the energy of as
//         many samples before it (traces without the room count as clear).
Polarity find_polarity(const TraceSource& trace, std::span<const std::size_t> kept,
                       std::span<const Trace> traces, const ArrivalWindow& window, int ns);

// ----------------------------------------------------------- analysis band

struct AnalysisBand {
    ArrivalSpectra spectra;           // of the final window
    double gate = 0.0;                // final gate, s
    double fmin = 0.0, fmax = 0.0;    // Hz: the first and last analysis bins' frequencies
    int first_bin = 0, last_bin = 0;  // analysis bins, first_bin >= 1
    bool chosen = false;              // from the data, not the command line
};

// The arrival spectra of the kept traces for a window of a given gate, s.
using SpectraOfGate = std::function<ArrivalSpectra(double gate)>;

// The least number of periods of the band's lowest frequency the gate holds.
constexpr double kLeastPeriods = 2.0;

// analysis_band: the band and the final window's spectra.
// Input:  spectra_of; the band set on the command line (both or neither);
//         the window; the dominant frequency Hz; highest the highest
//         frequency the data support (none: Nyquist), Hz.
// Output: a set band is taken as it is, the gate (when chosen from the
//         data) lengthened to hold kLeastPeriods periods of its lowest
//         frequency where the traces have the room. Otherwise the band where
//         the signal stands above the noise (choose_band, kLeastSnr,
//         kBandFloor); when the gate was chosen from the data it is then
//         lengthened likewise (at least 4 periods of the dominant frequency,
//         at most what the traces hold) and the band chosen again on the new
//         spectra; its lower edge is raised to kLeastPeriods / gate. The band
//         becomes the bins inside it.
// Notes:  Throws label.error when no frequency stands above the noise, no
//         bin lies inside the band, or a set band's lowest frequency has
//         fewer than kLeastPeriods periods in the gate or its highest lies
//         above `highest` (each saying the limit).
AnalysisBand analysis_band(const SpectraOfGate& spectra_of, std::optional<double> fmin,
                           std::optional<double> fmax, const ArrivalWindow& window, double dominant_frequency,
                           std::optional<double> highest, const WindowLabel& label);

// ---------------------------------------------------- frequency rows

struct FrequencyRows {
    std::vector<FrequencyRow> rows;  // one per analysis bin
    // The measured phase velocities, for the dispersion fit: frequency Hz,
    // velocity m/s and its standard error (at least 1e-9 of the velocity).
    std::vector<double> frequency, velocity, velocity_stderr;
};

// frequency_rows: the table of the analysis frequencies.
// Input:  s the spectra; pv the phase velocities of bins first_bin.. (one
//         per bin).
// Output: per bin the median signal-to-noise energy ratio over the traces
//         (a trace without noise counts as infinitely clear) and, for a bin
//         with a velocity, the traces whose value is clear enough
//         (cell_weight, kLeastSnr) to enter the spectral ratios.
// Notes:  Throws label.error when no bin has a phase velocity (no usable
//         signal in the band) or fewer than 3 have one.
FrequencyRows frequency_rows(const ArrivalSpectra& s, std::span<const PhaseVelocity> pv, int first_bin,
                             const WindowLabel& label);

// --------------------------------------------------------------- Q fits

struct QFits {
    ConstantQFit dispersion;
    SpectralRatioFit spectral_ratio;
};

// fit_q: the two Q estimates.
// Input:  rows the measured phase velocities; s the spectra; distance m per
//         trace; pv per bin from first_bin, fitted on `hinges`;
//         reference_frequency Hz.
// Output: the constant-Q fit of the phase velocities (fit_constant_q) and
//         the spectral-ratio fit (spectral_ratio, kLeastSnr, with the
//         dispersion fit's reference velocity).
// Notes:  Throws label.error when too few amplitudes stand above the noise
//         for the spectral ratios.
QFits fit_q(const FrequencyRows& rows, const ArrivalSpectra& s, std::span<const double> distance,
            std::span<const PhaseVelocity> pv, int first_bin, double reference_frequency,
            const Hinges& hinges, const WindowLabel& label);

// The groups of the jackknife of the dispersion fit.
constexpr int kJackknifeGroups = 10;

// jackknife_dispersion: the dispersion fit's 1/Q again with each group of
// traces left out, and the spread of those refits.
// Input:  as phase_velocities, and the reference frequency Hz.
// Output: the jackknife standard error of 1/Q,
//             sqrt((G - 1) / G sum_g (q_g - mean q)^2),
//         over G = kJackknifeGroups groups (trace k in group k mod G, so
//         that every group spans the window); 0 when a refit fails.
// Notes:  A trace's noise moves its phase at every frequency alike, so the
//         velocities' errors run together across the band and a line
//         through them looks tighter than it is; leaving traces out shows
//         the real spread.
double jackknife_dispersion(const ArrivalSpectra& s, std::span<const double> distance,
                            std::span<const double> predicted, double dt, int first, int last,
                            const Hinges& hinges, double reference_frequency);

// fit_history: the constant-Q fit of an earlier run's phase velocities.
// Input:  history rows (empty: none); reference_frequency Hz; history_name
//         the file, for messages.
// Output: the fit, weighted by the rows' errors when any row has one (else
//         all alike); none for no rows.
// Notes:  Throws fields::InputError naming the file when fewer than 3 rows
//         can be used.
std::optional<ConstantQFit> fit_history(const std::vector<HistoryRow>& history, double reference_frequency,
                                        const std::string& history_name);

}  // namespace vspq

// The measurement: from the window traces to the phase velocities and the
// two Q estimates.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vspq/fits.h"
#include "vspq/gather.h"
#include "vspq/history.h"
#include "vspq/phase_velocity.h"
#include "vspq/spectral_ratio.h"
#include "vspq/stages.h"

namespace vspq {

// What the user sets; unset values are chosen from the data.
struct Settings {
    std::optional<double> fmin, fmax;            // analysis band, Hz
    std::optional<double> gate;                  // window length after the pick, s
    std::optional<double> reference_frequency;   // Hz
    std::optional<std::map<int, double>> picks;  // trace -> first break, s
    std::optional<double> gauge_length;          // m: a fibre's gauge, divided out
    std::string picks_name, history_name;        // files, for messages
};

struct Results {
    int first = 0, last = 0;  // window, record numbers
    int traces_used = 0;
    std::vector<Rejected> rejected;  // dead, unpicked, off the moveout
    std::vector<int> reversed;       // polarity corrected
    double fmin = 0.0, fmax = 0.0;   // band, Hz (bin frequencies)
    bool band_chosen = false;        // from the data, not the command line
    double gate = 0.0, pre = 0.0;    // window after and before the pick, s
    bool gate_chosen = false;
    double dominant_frequency = 0.0;  // Hz
    double moveout_velocity = 0.0;    // apparent straight-ray velocity of the picks, m/s
    bool moveout_bent = false;        // the moveout is not one straight line
    int segments = 1;                 // of the broken line the window is measured on
    std::vector<std::string> warnings;
    std::vector<FrequencyRow> rows;
    SpectralRatioFit spectral_ratio;
    ConstantQFit dispersion;
    std::optional<ConstantQFit> history;
    std::vector<HistoryRow> history_rows;
};

// analyse: the whole measurement on a window, its stages (stages.h) in turn.
// Input:  g the window, its samples read through `traces` (a reader of g:
//         each pass over the traces reads them again, a trace at a time);
//         settings; history rows (empty: none).
// Output: the results.
// Notes:  Throws fields::InputError naming the gather or value: fewer than 3
//         usable traces, a band outside (0, Nyquist), a gate that does not
//         fit the traces, no frequency with usable signal, a trace that
//         cannot be read or holds a sample that is not finite.
Results analyse(const Gather& g, WindowReader& traces, const Settings& settings,
                const std::vector<HistoryRow>& history);

}  // namespace vspq

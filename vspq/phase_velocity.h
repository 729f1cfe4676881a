// Phase velocity per frequency from the phase of the windowed arrivals: the
// phase delay of every trace, unwrapped from trace to trace along the picked
// moveout, and the window's phase velocity as the distance over the delay
// between the window's ends, read from a broken line (piecewise.h) fitted to
// the delays against the source-receiver distance.
#pragma once

#include <span>
#include <vector>

#include "vspq/piecewise.h"
#include "vspq/spectra.h"

namespace vspq {

// The phase velocity at one frequency.
struct PhaseVelocity {
    double frequency = 0.0;  // Hz
    double velocity = 0.0;   // m/s; 0 when it could not be measured
    double stderr_ = 0.0;    // m/s, from the fit residuals
    int traces = 0;          // traces in the fit
    // The fitted delay against distance (PiecewiseFit::coef on the window's
    // hinges): a, then the slowness of each segment, s/m. Empty when no
    // velocity was measured.
    std::vector<double> delay;
};

// cell_weight: least-squares weight of one spectral value, the inverse of
// the variance of its log amplitude (or phase in radians):
// 1 / (noise / (2 signal) + floor^2), floor = 0.01 (1 % model error), so
// that a noise-free value is not trusted without bound. 0 when the
// signal-to-noise energy ratio is below `snr`.
double cell_weight(double signal, double noise, double snr);

// unwrapped_delays: the phase delay of every trace at one bin.
// Input:  s the spectra; bin; predicted s per trace (a smooth moveout);
//         dt s; snr the least signal-to-noise energy ratio of a usable value.
// Output: delay[i] = (window start) dt - arg X_i / (2 pi f), taken modulo
//         1/f nearest the last usable trace's delay plus the predicted
//         increment, from the middle trace outwards; usable[i] 1 where the
//         value's signal-to-noise ratio is at least snr.
void unwrapped_delays(const ArrivalSpectra& s, int bin, std::span<const double> predicted, double dt,
                      double snr, std::vector<double>& delay, std::vector<double>& usable);

// How near each end of the window (as a share of its span in distance) a
// usable trace must lie for a frequency's velocity to be the window's.
constexpr double kEndReach = 0.1;

// phase_velocities: the phase velocity at the bins first..last.
// Input:  s the spectra; distance m per trace; predicted s: the arrival time
//         per trace along a smooth moveout (differences from trace to trace
//         within half a period of the highest frequency); dt s; snr the
//         least signal-to-noise energy ratio of a value used; hinges the
//         window's broken line in distance (one segment: a straight line).
// Output: per bin: the unwrapped delays fitted, every usable trace alike, by
//         the broken line tau(r); the velocity c = 1 / mean slope, the
//         window's end-to-end phase velocity, and its standard error
//         c^2 se(mean slope) (widened for runs in the residuals). Delays
//         further from the line than 4 robust standard deviations (1.4826
//         times the median absolute residual, at least a tenth of a period)
//         are left out and the line fitted again once.
// Notes:  Equal weights: a weight per trace from its signal-to-noise ratio
//         would hand the window to its strong shallow traces, and on a
//         kinked moveout the velocity would drift towards theirs as the
//         frequency rises. A bin whose usable traces cannot fix the line,
//         or do not reach within kEndReach of both ends of the window, gets
//         velocity 0.
//         Traces marked in `left_out` (empty: none) are not used.
std::vector<PhaseVelocity> phase_velocities(const ArrivalSpectra& s, std::span<const double> distance,
                                            std::span<const double> predicted, double dt, int first, int last,
                                            double snr, const Hinges& hinges,
                                            std::span<const char> left_out = {});

// place_knots: the interior knots moved, one at a time (two passes over 63
// positions between each knot's neighbours), to where the broken line fits
// (x, y, w) best: a bend between two knots is followed less closely than
// one at a knot, and the window's ends feel the difference. Each segment
// keeps at least max(4, n / (2 m)) of the n points.
// Input:  points and weights as fit_piecewise; start hinges that fit them.
// Output: the hinges, the end knots unchanged.
Hinges place_knots(std::span<const double> x, std::span<const double> y, std::span<const double> w,
                   const Hinges& start);

// The moveout's shape, judged once for the whole band.
struct MoveoutShape {
    Hinges hinges;      // one segment when the moveout is one straight line
    bool bent = false;  // the broken line fits significantly better
};

// moveout_shape: one straight line or a broken one, from the delays at the
// bin of the strongest signal.
// Input:  as phase_velocities.
// Output: hinges at the distance quantiles (segments_for the traces),
//         placed to fit the delays (place_knots), when the delays bend
//         (bends, by more than a hundredth of the bin's period), else one
//         segment.
// Notes:  The delays, not the first breaks: an onset picked on a pulse that
//         broadens with depth drifts from the phase delay without any layer.
MoveoutShape moveout_shape(const ArrivalSpectra& s, std::span<const double> distance,
                           std::span<const double> predicted, double dt, int first, int last, double snr);

}  // namespace vspq

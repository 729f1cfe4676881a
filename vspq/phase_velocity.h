// Phase velocity per frequency from the phase of the windowed arrivals: the
// phase delay of every trace, unwrapped from trace to trace along the picked
// moveout, fitted against the source-receiver distance.
#pragma once

#include <span>
#include <vector>

#include "vspq/spectra.h"

namespace vspq {

// The phase velocity at one frequency.
struct PhaseVelocity {
    double frequency = 0.0;  // Hz
    double velocity = 0.0;   // m/s; 0 when it could not be measured
    double stderr_ = 0.0;    // m/s, from the fit residuals
    int traces = 0;          // traces in the fit
};

// cell_weight: least-squares weight of one spectral value, the inverse of
// the variance of its log amplitude (or phase in radians):
// 1 / (noise / (2 signal) + floor^2), floor = 0.01 (1 % model error), so
// that a noise-free value is not trusted without bound. 0 when the
// signal-to-noise energy ratio is below `snr`.
double cell_weight(double signal, double noise, double snr);

// phase_velocities: the phase velocity at the bins first..last.
// Input:  s the spectra; distance m per trace; predicted s: the arrival time
//         per trace along a smooth moveout (differences from trace to trace
//         within half a period of the highest frequency); dt s; snr the
//         least signal-to-noise energy ratio of a value used.
// Output: per bin: the phase delay of trace i, tau_i = (window start) dt -
//         arg X_i / (2 pi f), taken modulo 1/f nearest the previous trace's
//         delay plus the predicted increment (from the middle trace
//         outwards), fitted by weighted least squares tau_i = T + r_i / c;
//         the velocity c and its standard error c^2 se(1/c).
// Notes:  A bin with fewer than 3 usable traces gets velocity 0.
std::vector<PhaseVelocity> phase_velocities(const ArrivalSpectra& s, std::span<const double> distance,
                                            std::span<const double> predicted, double dt, int first, int last,
                                            double snr);

}  // namespace vspq

// Q by spectral ratios: the log amplitude spectra of all window traces
// fitted jointly as  ln A_ij = a_i + b_j - (pi / Q) f_j t_ij,  with a factor
// a_i per trace (spreading, coupling), b_j per frequency (the source
// spectrum) and t_ij = r_i / c_j the travel time of frequency f_j to trace i.
#pragma once

#include <span>
#include <vector>

#include "vspq/fits.h"
#include "vspq/phase_velocity.h"
#include "vspq/spectra.h"

namespace vspq {

// The joint fit.
struct SpectralRatioFit {
    QEstimate q;          // from p = pi / Q: 1/Q = p / pi
    int cells = 0;        // (trace, frequency) values in the fit
    int traces = 0;       // traces with at least 2 values
    int frequencies = 0;  // frequencies with at least 1 value
    // For the figure: per trace (of those fitted) its travel time at the
    // reference velocity and the slope in frequency of ln A_ij - b_j, with
    // the line the fit implies for them: slope = intercept - p t.
    std::vector<double> time, slope;
    double line_intercept = 0.0, line_slope = 0.0;
};

// Input of the fit, cell by cell: y log amplitude, x = f t, w weight (0:
// left out), for ntr traces by nf frequencies (cell (i, j) at i * nf + j).
struct RatioCells {
    int ntr = 0, nf = 0;
    std::vector<double> y, x, w;
};

// fit_log_amplitudes: the weighted least-squares fit of
// y_ij = a_i + b_j - p x_ij over the cells of weight > 0.
// Output: p and its standard error (covariance scaled by the residual
//         variance), as q with 1/Q = p / pi; b_j in `b` (b of the frequency
//         with the most weight fixed at 0) and a_i in `a` (0 for a trace
//         with fewer than 2 cells); dof.
// Notes:  Throws std::invalid_argument when the cells cannot determine p
//         (fewer than 2 traces or 2 frequencies, or x without spread).
SpectralRatioFit fit_log_amplitudes(const RatioCells& cells, std::vector<double>& a, std::vector<double>& b);

// spectral_ratio: the fit on arrival spectra at bins first..last.
// Input:  velocities per bin first..last (0: bin left out); distance m per
//         trace; snr least signal-to-noise energy ratio of a value used;
//         reference_velocity for the figure's travel times.
// Notes:  The values used, and their weights (cell_weight), are first
//         judged by the measured signal energy, then twice more by the
//         energy the fit predicts: a value judged by its own noisy energy
//         is kept more often, and weighted more, when the noise happened to
//         raise it, which would bias weak amplitudes up and 1/Q down. The
//         standard error is widened by the square root of the window's
//         noise bandwidth in bins, since neighbouring bins share noise.
SpectralRatioFit spectral_ratio(const ArrivalSpectra& s, std::span<const double> distance,
                                std::span<const PhaseVelocity> velocities, int first, double snr,
                                double reference_velocity);

}  // namespace vspq

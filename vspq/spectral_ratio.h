// Q by spectral ratios: the log amplitude spectra of all window traces
// fitted jointly as  ln A_ij = a_i + b_j - (pi / Q) f_j t_ij,  with a factor
// a_i per trace (spreading, coupling), b_j per frequency (the source
// spectrum) and t_ij the phase travel time of frequency f_j to trace i.
// Across layers 1/Q changes along the window: the loss term becomes
// f_j sum_s p_s t_ij^(s), t^(s) the time spent in segment s of the window's
// broken line (piecewise.h), p_s = pi / Q_s, and the window's Q is the
// travel-time-weighted mean  1/Q = sum_s p_s T_s / (pi sum_s T_s).
#pragma once

#include <span>
#include <vector>

#include "vspq/fits.h"
#include "vspq/phase_velocity.h"
#include "vspq/spectra.h"

namespace vspq {

// The joint fit.
struct SpectralRatioFit {
    QEstimate q;                            // the window's: 1/Q = sum_s p_s T_s / (pi sum_s T_s)
    std::vector<double> segment_inverse_q;  // p_s / pi per segment of the window
    int cells = 0;                          // (trace, frequency) values in the fit
    int traces = 0;                         // traces with at least 2 values
    int frequencies = 0;                    // frequencies with at least 1 value
    Misfit misfit;                          // of ln A (see spectral_ratio)
    // For the figure: per trace (of those fitted) its travel time at the
    // reference velocity and the slope in frequency of ln A_ij - b_j, with
    // the line the fit implies for them: slope = intercept - p t.
    std::vector<double> time, slope;
    double line_intercept = 0.0, line_slope = 0.0;
};

// The least error of a log amplitude when judging the fit: the window cuts
// and tapers a pulse that broadens with depth, which moves the amplitudes
// of a noise-free constant-Q gather by 1 to 2 % from the model (more than
// the fit's own floor of 1 %); the misfit counts only misses beyond 3 %.
inline constexpr double kAmplitudeFloor = 0.03;

// Input of the fit, cell by cell: y log amplitude, x^(s) = f t^(s) for each
// of m segments, w weight (0: left out), for ntr traces by nf frequencies
// (cell (i, j) at c = i * nf + j; its x^(s) at c * m + s).
struct RatioCells {
    int ntr = 0, nf = 0, m = 1;
    std::vector<double> y, x, w;
};

// fit_log_amplitudes: the weighted least-squares fit of
// y_ij = a_i + b_j - sum_s p_s x^(s)_ij over the cells of weight > 0.
// Input:  cells; segment_time T_s per segment (> 0), the weights of the
//         window's mean.
// Output: the window's p = sum_s p_s T_s / sum_s T_s and its standard error
//         (covariance scaled by the residual variance), as q with
//         1/Q = p / pi; each p_s / pi; b_j in `b` (b of the frequency with
//         the most weight fixed at 0) and a_i in `a` (0 for a trace with
//         fewer than 2 cells); dof; the misfit sum w r^2 on dof.
// Notes:  Throws std::invalid_argument when the cells cannot determine the
//         p_s (fewer than 2 traces or 2 frequencies, or x without spread).
SpectralRatioFit fit_log_amplitudes(const RatioCells& cells, std::span<const double> segment_time,
                                    std::vector<double>& a, std::vector<double>& b);

// spectral_ratio: the fit on arrival spectra at bins first..last.
// Input:  velocities per bin first..last (0: bin left out), each with its
//         fitted delay on `hinges`; distance m per trace; snr least
//         signal-to-noise energy ratio of a value used; reference_velocity
//         for the figure's travel times.
// Notes:  The values used, and their weights (cell_weight), are first
//         judged by the measured signal energy, then twice more by the
//         energy the fit predicts: a value judged by its own noisy energy
//         is kept more often, and weighted more, when the noise happened to
//         raise it, which would bias weak amplitudes up and 1/Q down. The
//         standard error is widened by the square root of the window's
//         noise bandwidth in bins, since neighbouring bins share noise, and
//         for runs in the residuals from trace to trace (lag_one_widening):
//         a loss the model does not follow shows as such runs. The misfit
//         judges the residuals by errors e^2 = 1 / w + kAmplitudeFloor^2.
SpectralRatioFit spectral_ratio(const ArrivalSpectra& s, std::span<const double> distance,
                                std::span<const PhaseVelocity> velocities, int first, double snr,
                                double reference_velocity, const Hinges& hinges);

}  // namespace vspq

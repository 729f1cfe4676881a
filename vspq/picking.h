// First breaks of the direct arrival: an energy-ratio picker, the check of
// the picks against a straight-ray moveout, and the traces that carry no
// arrival (dead) or carry it with reversed polarity.
#pragma once

#include <span>
#include <vector>

#include "vspq/fits.h"

namespace vspq {

// energy_of: sum of squares of x.
double energy_of(std::span<const double> x);

// pick_first_break: the first-break time of one trace by the energy ratio.
// Input:  x samples (sample k at time k dt), dt s, length L >= 1 samples of
//         the two energy windows (about one period of the arrival).
// Output: time k dt of the sample k that maximises
//             E(k, k + L) / (E(k - L, k) + eps),
//         E(a, b) the energy of samples a..b-1 (samples outside the trace
//         count as 0), eps = 1e-2 of the largest E(k, k + L): the onset,
//         where the energy after the sample first stands far above the
//         energy before it (eps keeps weak precursors of the pulse from
//         being taken for it). Negative when the trace holds no energy.
double pick_first_break(std::span<const double> x, double dt, int L);

// Picks checked against a straight ray: t = t0 + r s.
struct MoveoutFit {
    LineFit line;               // a = t0 (s), b = slowness (s/m)
    std::vector<bool> outlier;  // per pick: off the moveout, left out
    double threshold = 0.0;     // largest residual kept, s
};

// fit_moveout: straight-ray moveout through picks, outliers left out.
// Input:  r distances m, t picks s (same length, at least 3); tolerance s:
//         residuals within it are never outliers.
// Output: the fit to the kept picks. The first line is the Theil-Sen line
//         (median of the pairwise slopes, median intercept), which outliers
//         do not pull; a pick is an outlier when its residual exceeds
//         max(tolerance, 4 x 1.4826 x the median absolute residual of the
//         kept picks), and the line is refitted by least squares to the
//         kept picks until they stay the same.
// Notes:  Throws std::invalid_argument when fewer than 3 picks remain.
MoveoutFit fit_moveout(std::span<const double> r, std::span<const double> t, double tolerance);

// polarity_signs: +1 or -1 per segment: the sign that makes each segment
// agree with the stack of the others.
// Input:  segments of equal length `len`, one after the other (count of them
//         = segments.size() / len), aligned on the arrival.
// Output: the signs; the stack is made with the signs found so far and the
//         signs refound until they stay the same (at most 5 rounds); the
//         majority polarity is taken as the normal one.
std::vector<int> polarity_signs(std::span<const double> segments, std::size_t len);

}  // namespace vspq

// Continuous piecewise-linear fits: the shape of a moveout, or of the
// attenuation along it, that need not be one straight line. Across layers
// the phase delay grows with distance at each layer's own slowness; a single
// line through such a kinked curve, weighted towards some traces, measures
// their layer rather than the window. A continuous broken line with a few
// knots follows the kink, and the window's average slope is then read from
// its two ends: (y(x_last) - y(x_first)) / (x_last - x_first).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vspq {

// The knots of a broken line: k_0 < k_1 < ... < k_m, m segments.
//   y(x) = a + sum_s b_s h_s(x),   h_s(x) = clamp(x, k_s, k_{s+1}) - k_s,
// with the first segment extended below k_0 and the last above k_m, so
// b_s is the slope of segment s.
struct Hinges {
    std::vector<double> knots;  // m + 1 values, increasing

    int segments() const { return static_cast<int>(knots.size()) - 1; }
    // basis: h_s(x).
    double basis(int s, double x) const;
    // span: k_m - k_0.
    double span() const { return knots.back() - knots.front(); }
};

// hinges_for: knots at the quantiles of x.
// Input:  x the abscissae (any order, at least 2 distinct values); segments
//         m >= 1 wanted.
// Output: k_s = the (s / m) quantile of x (k_0 = min, k_m = max); fewer
//         segments when quantiles coincide.
Hinges hinges_for(std::span<const double> x, int segments);

// segments_for: how many segments n points can carry: n / 8, within 1..4
// (each segment's slope then rests on eight or more points).
int segments_for(std::size_t n);

// A broken line fitted by weighted least squares.
struct PiecewiseFit {
    Hinges hinges;
    std::vector<double> coef;  // a, b_0 .. b_{m-1}
    std::vector<double> cov;   // (m + 1)^2, row-major: the weighted fit's
                               // covariance scaled by the residual variance
    double rss = 0.0;          // weighted residual sum of squares
    int n = 0;                 // points used
    int dof = 0;               // n - (m + 1)
    double widening = 1.0;     // factor on standard errors for correlated residuals

    // value: y(x).
    double value(double x) const;
    // mean_slope: (y(k_m) - y(k_0)) / (k_m - k_0) = sum_s b_s (k_{s+1} - k_s) / (k_m - k_0).
    double mean_slope() const;
    // mean_slope_stderr: its standard error, from cov, times widening.
    double mean_slope_stderr() const;
};

// fit_piecewise: the broken line through (x[k], y[k]) with weights w[k]
// (> 0 for points used; empty: all 1).
// Output: the fit. Residual variance rss / dof (0 when dof is 0). The
//         widening is sqrt((1 + rho) / (1 - rho)) for rho the lag-one
//         autocorrelation of the residuals of consecutive used points, when
//         positive (at most 0.9): runs of residuals of one sign mean fewer
//         independent values than points (a shape the line does not follow,
//         or noise shared by neighbours), and the errors widen accordingly.
// Notes:  Throws std::invalid_argument when the points cannot determine the
//         line (fewer than m + 2 points, or a segment without the points to
//         fix its slope).
PiecewiseFit fit_piecewise(std::span<const double> x, std::span<const double> y, std::span<const double> w,
                           const Hinges& hinges);

// bends: whether the broken line `multi` fits significantly and visibly
// better than the straight line `line` through the same points.
// Output: true when the F statistic of the extra segments,
//         ((rss_1 - rss_m) / (m - 1)) / (rss_m / dof_m), is above 5 (about
//         the 1 % point of F(3, 20)) and the two lines part by more than
//         least_gap at some knot; false when multi has one segment.
// Notes:  The gap keeps a noise-free gather's minute systematic residuals
//         from being taken for a bend that would change no result.
bool bends(const PiecewiseFit& line, const PiecewiseFit& multi, double least_gap);

// lag_one_widening: sqrt((1 + rho) / (1 - rho)) for the lag-one
// autocorrelation rho of a residual sequence (rho clamped to 0..0.9); 1 for
// fewer than 3 residuals.
double lag_one_widening(std::span<const double> residuals);

// solve_normal: x with A x = r, and A^-1, for the symmetric positive
// definite normal equations of a least-squares fit.
// Input:  A n x n row-major; r n values.
// Output: x; inverse receives A^-1 (n x n).
// Notes:  Gauss-Jordan elimination with partial pivoting. Throws
//         std::invalid_argument when A is singular (a pivot below 1e-13 of
//         A's largest element).
std::vector<double> solve_normal(std::vector<double> A, std::vector<double> r, std::size_t n,
                                 std::vector<double>& inverse);

}  // namespace vspq

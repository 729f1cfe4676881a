/*
 * Fits a continuous broken line to weighted points by least squares and decides whether it beats a
 * straighter one. Hinges::basis turns a distance into one column per segment, fit_piecewise sums
 * these columns into normal equations, and solve_normal returns the coefficients with the inverse
 * matrix that becomes their covariance. The mean slope and its error are read from the finished
 * fit, and bends compares two fits.
 */
#include "vspq/piecewise.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vspq {

// The length of segment s that lies below x, so each coefficient is that segment's own slope and
// the line stays continuous. With knots 0, 10, 30, x = 15 gives 10 and 5, while x = 40 gives 10
// and 30. The infinite outer limits extend the end segments beyond the knots.
double Hinges::basis(int s, double x) const {
    const int m = segments();
    const double lo = s == 0 ? -std::numeric_limits<double>::infinity() : knots[static_cast<std::size_t>(s)];
    const double hi =
        s == m - 1 ? std::numeric_limits<double>::infinity() : knots[static_cast<std::size_t>(s) + 1];
    return std::clamp(x, lo, hi) - knots[static_cast<std::size_t>(s)];
}

Hinges hinges_for(std::span<const double> x, int segments) {
    std::vector<double> sorted(x.begin(), x.end());
    std::sort(sorted.begin(), sorted.end());
    Hinges h;
    if (sorted.empty()) return h;
    const std::size_t n = sorted.size();
    h.knots.push_back(sorted.front());
    for (int s = 1; s < segments; ++s) {
        const double at = static_cast<double>(s) / segments * static_cast<double>(n - 1);
        const std::size_t lo = static_cast<std::size_t>(std::floor(at));
        const double frac = at - static_cast<double>(lo);
        const double q = lo + 1 < n ? sorted[lo] + frac * (sorted[lo + 1] - sorted[lo]) : sorted[lo];
        // Knots stay strictly increasing: a quantile that repeats the last knot or reaches the
        // maximum is dropped, so tied distances can give fewer segments than asked for.
        if (q > h.knots.back() && q < sorted.back()) h.knots.push_back(q);
    }
    if (sorted.back() > h.knots.back()) h.knots.push_back(sorted.back());
    return h;
}

// One segment per 8 points, from 1 to 4: 15 points give 1, 20 give 2, and 32 or more give 4.
int segments_for(std::size_t n) { return static_cast<int>(std::clamp<std::size_t>(n / 8, 1, 4)); }

double PiecewiseFit::value(double x) const {
    double y = coef[0];
    for (int s = 0; s < hinges.segments(); ++s)
        y += coef[static_cast<std::size_t>(s) + 1] * hinges.basis(s, x);
    return y;
}

// Slopes weighted by segment length, which equals the rise between the end knots over the span.
// Knots 0, 10, 30 with slopes 2 and 5 give (20 + 100) / 30 = 4.
double PiecewiseFit::mean_slope() const {
    double sum = 0.0;
    for (int s = 0; s < hinges.segments(); ++s)
        sum += coef[static_cast<std::size_t>(s) + 1] *
               (hinges.knots[static_cast<std::size_t>(s) + 1] - hinges.knots[static_cast<std::size_t>(s)]);
    return sum / hinges.span();
}

double PiecewiseFit::mean_slope_stderr() const {
    // Var(sum_s g_s b_s) = g' C g, g_s = segment length / span.
    const std::size_t m = static_cast<std::size_t>(hinges.segments()), terms = m + 1;
    // The intercept's entry stays 0, since a shift of the whole line does not change its slope.
    std::vector<double> g(terms, 0.0);
    for (std::size_t s = 0; s < m; ++s) g[s + 1] = (hinges.knots[s + 1] - hinges.knots[s]) / hinges.span();
    double v = 0.0;
    for (std::size_t i = 0; i < terms; ++i)
        for (std::size_t k = 0; k < terms; ++k) v += g[i] * cov[i * terms + k] * g[k];
    return std::sqrt(std::max(v, 0.0)) * widening;
}

// Gauss-Jordan elimination with row pivoting. Every row operation is applied to A, to r and to an
// identity matrix alike, so when A has become the identity, r holds the solution and the other
// matrix the inverse.
std::vector<double> solve_normal(std::vector<double> A, std::vector<double> r, std::size_t n,
                                 std::vector<double>& inverse) {
    inverse.assign(n * n, 0.0);
    for (std::size_t k = 0; k < n; ++k) inverse[k * n + k] = 1.0;
    double scale = 0.0;
    for (double v : A) scale = std::max(scale, std::fabs(v));
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t piv = c;
        for (std::size_t k = c + 1; k < n; ++k)
            if (std::fabs(A[k * n + c]) > std::fabs(A[piv * n + c])) piv = k;
        // The limit is relative to the largest entry of A, so it does not depend on the overall
        // scale of the weights.
        if (!(std::fabs(A[piv * n + c]) > 1e-13 * scale))
            throw std::invalid_argument("singular normal equations");
        if (piv != c) {
            for (std::size_t k = 0; k < n; ++k) {
                std::swap(A[c * n + k], A[piv * n + k]);
                std::swap(inverse[c * n + k], inverse[piv * n + k]);
            }
            std::swap(r[c], r[piv]);
        }
        const double d = A[c * n + c];
        for (std::size_t k = 0; k < n; ++k) {
            A[c * n + k] /= d;
            inverse[c * n + k] /= d;
        }
        r[c] /= d;
        for (std::size_t k = 0; k < n; ++k) {
            if (k == c) continue;
            const double m = A[k * n + c];
            if (m == 0.0) continue;
            for (std::size_t l = 0; l < n; ++l) {
                A[k * n + l] -= m * A[c * n + l];
                inverse[k * n + l] -= m * inverse[c * n + l];
            }
            r[k] -= m * r[c];
        }
    }
    return r;
}

// Neighbouring residuals that run together carry less information than independent ones. The
// residuals must therefore come in order along x.
double lag_one_widening(std::span<const double> res) {
    if (res.size() < 3) return 1.0;
    double c0 = 0.0, c1 = 0.0, mean = 0.0;
    for (double v : res) mean += v;
    mean /= static_cast<double>(res.size());
    for (std::size_t k = 0; k < res.size(); ++k) {
        c0 += (res[k] - mean) * (res[k] - mean);
        if (k > 0) c1 += (res[k] - mean) * (res[k - 1] - mean);
    }
    if (!(c0 > 0.0)) return 1.0;
    // Negative correlation never narrows the error, and the cap at 0.9 keeps the factor below 4.4;
    // rho = 0.6 gives sqrt(1.6 / 0.4) = 2.
    const double rho = std::clamp(c1 / c0, 0.0, 0.9);
    return std::sqrt((1.0 + rho) / (1.0 - rho));
}

PiecewiseFit fit_piecewise(std::span<const double> x, std::span<const double> y, std::span<const double> w,
                           const Hinges& hinges) {
    const int m = hinges.segments();
    if (m < 1 || x.size() != y.size() || (!w.empty() && w.size() != x.size()))
        throw std::invalid_argument("fit_piecewise: no segment, or arrays of different lengths");
    const std::size_t n = static_cast<std::size_t>(m) + 1;
    std::vector<double> A(n * n, 0.0), r(n, 0.0), row(n);
    PiecewiseFit fit;
    fit.hinges = hinges;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double wk = w.empty() ? 1.0 : w[k];
        if (!(wk > 0.0)) continue;
        ++fit.n;
        row[0] = 1.0;
        for (int s = 0; s < m; ++s) row[static_cast<std::size_t>(s) + 1] = hinges.basis(s, x[k]);
        for (std::size_t i = 0; i < n; ++i) {
            r[i] += wk * row[i] * y[k];
            for (std::size_t l = 0; l < n; ++l) A[i * n + l] += wk * row[i] * row[l];
        }
    }
    // Leaves at least one degree of freedom for the residual variance. The count alone is not
    // enough: with no point beyond the last interior knot, that segment's column is all zero and
    // solve_normal throws.
    if (fit.n < m + 2) throw std::invalid_argument("fit_piecewise: too few points");
    std::vector<double> inverse;
    fit.coef = solve_normal(A, r, n, inverse);
    std::vector<double> res;
    res.reserve(static_cast<std::size_t>(fit.n));
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double wk = w.empty() ? 1.0 : w[k];
        if (!(wk > 0.0)) continue;
        const double e = y[k] - fit.value(x[k]);
        fit.rss += wk * e * e;
        // Scaled by the root of the weight, so that residuals of unequal accuracy are comparable
        // in the correlation.
        res.push_back(e * std::sqrt(wk));
    }
    fit.dof = fit.n - static_cast<int>(n);
    const double s2 = fit.dof > 0 ? fit.rss / fit.dof : 0.0;
    fit.cov.resize(n * n);
    // The covariance leaves out the widening, which mean_slope_stderr applies itself; other uses
    // of cov must do the same.
    for (std::size_t k = 0; k < n * n; ++k) fit.cov[k] = inverse[k] * s2;
    fit.widening = lag_one_widening(res);
    return fit;
}

// Both fits must come from the same points and weights, or their residual sums cannot be compared.
bool bends(const PiecewiseFit& line, const PiecewiseFit& multi, double least_gap) {
    const int extra = multi.hinges.segments() - line.hinges.segments();
    if (extra < 1 || multi.dof < 1) return false;
    double gap = 0.0;
    // With a single straight line, the difference between the fits is linear between knots, so its
    // largest value inside the window lies at a knot.
    for (double k : multi.hinges.knots) gap = std::max(gap, std::fabs(line.value(k) - multi.value(k)));
    if (!(gap > least_gap)) return false;
    if (!(multi.rss > 0.0)) return true;
    // An F ratio: the drop in residual sum per added segment over the remaining variance. Sums of
    // 3 and 1 with 2 extra segments and 20 degrees of freedom give 1 / 0.05 = 20, a bend.
    const double f = ((line.rss - multi.rss) / extra) / (multi.rss / multi.dof);
    return f > 5.0;
}

}  // namespace vspq

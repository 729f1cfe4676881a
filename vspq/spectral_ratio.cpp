#include "vspq/spectral_ratio.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "vspq/phase_velocity.h"

namespace vspq {
namespace {

// solve: x with A x = r by Gaussian elimination with partial pivoting; A is
// n x n, row-major, and is overwritten. inverse_pp receives (A^-1)_{n-1,n-1}.
// Throws std::invalid_argument when A is singular.
std::vector<double> solve(std::vector<double> A, std::vector<double> r, std::size_t n, double& inverse_pp) {
    // Augment with the last unit vector to get the last column of A^-1.
    std::vector<double> e(n, 0.0);
    e[n - 1] = 1.0;
    double scale = 0.0;
    for (double v : A) scale = std::max(scale, std::fabs(v));
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t piv = c;
        for (std::size_t k = c + 1; k < n; ++k)
            if (std::fabs(A[k * n + c]) > std::fabs(A[piv * n + c])) piv = k;
        if (!(std::fabs(A[piv * n + c]) > 1e-13 * scale))
            throw std::invalid_argument("singular normal equations");
        if (piv != c) {
            for (std::size_t k = 0; k < n; ++k) std::swap(A[c * n + k], A[piv * n + k]);
            std::swap(r[c], r[piv]);
            std::swap(e[c], e[piv]);
        }
        for (std::size_t k = c + 1; k < n; ++k) {
            const double m = A[k * n + c] / A[c * n + c];
            if (m == 0.0) continue;
            for (std::size_t l = c; l < n; ++l) A[k * n + l] -= m * A[c * n + l];
            r[k] -= m * r[c];
            e[k] -= m * e[c];
        }
    }
    std::vector<double> x(n), z(n);
    for (std::size_t c = n; c-- > 0;) {
        double sx = r[c], sz = e[c];
        for (std::size_t l = c + 1; l < n; ++l) {
            sx -= A[c * n + l] * x[l];
            sz -= A[c * n + l] * z[l];
        }
        x[c] = sx / A[c * n + c];
        z[c] = sz / A[c * n + c];
    }
    inverse_pp = z[n - 1];
    return x;
}

}  // namespace

SpectralRatioFit fit_log_amplitudes(const RatioCells& cells, std::vector<double>& a, std::vector<double>& b) {
    const std::size_t ntr = static_cast<std::size_t>(cells.ntr), nf = static_cast<std::size_t>(cells.nf);
    // Frequencies with weight, and the one held at b = 0.
    std::vector<double> fweight(nf, 0.0);
    std::vector<int> count(ntr, 0);
    for (std::size_t i = 0; i < ntr; ++i)
        for (std::size_t j = 0; j < nf; ++j)
            if (cells.w[i * nf + j] > 0.0) ++count[i];
    for (std::size_t i = 0; i < ntr; ++i)
        for (std::size_t j = 0; j < nf; ++j)
            if (count[i] >= 2) fweight[j] += cells.w[i * nf + j];
    std::vector<long> index(nf, -1);
    std::size_t held = 0;
    for (std::size_t j = 0; j < nf; ++j)
        if (fweight[j] > fweight[held]) held = j;
    std::size_t m = 0;
    SpectralRatioFit fit;
    for (std::size_t j = 0; j < nf; ++j)
        if (fweight[j] > 0.0) {
            ++fit.frequencies;
            if (j != held) index[j] = static_cast<long>(m++);
        }
    for (std::size_t i = 0; i < ntr; ++i)
        if (count[i] >= 2) ++fit.traces;
    if (fit.traces < 2 || fit.frequencies < 2) throw std::invalid_argument("too few traces or frequencies");
    // Normal equations in (b without the held one, p), the trace factors
    // a_i eliminated by centring each trace's cells on their weighted means.
    const std::size_t n = m + 1;
    std::vector<double> A(n * n, 0.0), r(n, 0.0), xc(nf), yc(nf);
    for (std::size_t i = 0; i < ntr; ++i) {
        if (count[i] < 2) continue;
        const double* w = cells.w.data() + i * nf;
        double W = 0.0, mx = 0.0, my = 0.0;
        for (std::size_t j = 0; j < nf; ++j)
            if (w[j] > 0.0) {
                W += w[j];
                mx += w[j] * cells.x[i * nf + j];
                my += w[j] * cells.y[i * nf + j];
            }
        mx /= W;
        my /= W;
        for (std::size_t j = 0; j < nf; ++j) {
            xc[j] = cells.x[i * nf + j] - mx;
            yc[j] = cells.y[i * nf + j] - my;
        }
        for (std::size_t j = 0; j < nf; ++j) {
            if (!(w[j] > 0.0)) continue;
            ++fit.cells;
            const long bj = index[j];
            A[(n - 1) * n + (n - 1)] += w[j] * xc[j] * xc[j];
            r[n - 1] -= w[j] * xc[j] * yc[j];
            if (bj < 0) continue;
            const std::size_t u = static_cast<std::size_t>(bj);
            A[u * n + u] += w[j];
            A[u * n + (n - 1)] -= w[j] * xc[j];
            A[(n - 1) * n + u] -= w[j] * xc[j];
            r[u] += w[j] * yc[j];
            for (std::size_t k = 0; k < nf; ++k) {
                if (!(w[k] > 0.0) || index[k] < 0) continue;
                A[u * n + static_cast<std::size_t>(index[k])] -= w[j] * w[k] / W;
            }
        }
    }
    double inv_pp = 0.0;
    const std::vector<double> sol = solve(A, r, n, inv_pp);
    const double p = sol[n - 1];
    b.assign(nf, 0.0);
    for (std::size_t j = 0; j < nf; ++j)
        if (index[j] >= 0) b[j] = sol[static_cast<std::size_t>(index[j])];
    // Residual variance: trace factors refitted with b and p.
    double chi2 = 0.0;
    a.assign(ntr, 0.0);
    for (std::size_t i = 0; i < ntr; ++i) {
        if (count[i] < 2) continue;
        const double* w = cells.w.data() + i * nf;
        double W = 0.0, ai = 0.0;
        for (std::size_t j = 0; j < nf; ++j)
            if (w[j] > 0.0) {
                W += w[j];
                ai += w[j] * (cells.y[i * nf + j] - b[j] + p * cells.x[i * nf + j]);
            }
        ai /= W;
        a[i] = ai;
        for (std::size_t j = 0; j < nf; ++j)
            if (w[j] > 0.0) {
                const double res = cells.y[i * nf + j] - ai - b[j] + p * cells.x[i * nf + j];
                chi2 += w[j] * res * res;
            }
    }
    const int dof = fit.cells - fit.traces - (fit.frequencies - 1) - 1;
    const double s2 = dof > 0 ? chi2 / dof : 0.0;
    const double se = std::sqrt(std::max(inv_pp, 0.0) * s2);
    fit.q = q_estimate(p / std::numbers::pi, se / std::numbers::pi, dof);
    return fit;
}

SpectralRatioFit spectral_ratio(const ArrivalSpectra& s, std::span<const double> distance,
                                std::span<const PhaseVelocity> velocities, int first, double snr,
                                double reference_velocity) {
    const std::size_t ntr = s.start.size(), nb = static_cast<std::size_t>(s.nbins());
    RatioCells cells;
    cells.ntr = static_cast<int>(ntr);
    cells.nf = static_cast<int>(velocities.size());
    const std::size_t nf = velocities.size();
    cells.y.assign(ntr * nf, 0.0);
    cells.x.assign(ntr * nf, 0.0);
    cells.w.assign(ntr * nf, 0.0);
    std::vector<double> noise(ntr * nf, 0.0);
    for (std::size_t i = 0; i < ntr; ++i)
        for (std::size_t j = 0; j < nf; ++j) {
            const PhaseVelocity& pv = velocities[j];
            if (!(pv.velocity > 0.0)) continue;
            const std::size_t bin = static_cast<std::size_t>(first) + j;
            const double e = std::norm(s.signal[i * nb + bin]);
            noise[i * nf + j] = s.noise[i * nb + bin];
            const double w = cell_weight(e, noise[i * nf + j], snr);
            if (!(w > 0.0)) continue;
            cells.y[i * nf + j] = 0.5 * std::log(e);
            cells.x[i * nf + j] = pv.frequency * distance[i] / pv.velocity;
            cells.w[i * nf + j] = w;
        }
    std::vector<double> a, b;
    SpectralRatioFit fit = fit_log_amplitudes(cells, a, b);
    // Values judged again by the energy the fit predicts for them.
    for (int round = 0; round < 2; ++round) {
        const double p = fit.q.inverse_q * std::numbers::pi;
        RatioCells again = cells;
        for (std::size_t i = 0; i < ntr; ++i)
            for (std::size_t j = 0; j < nf; ++j) {
                const PhaseVelocity& pv = velocities[j];
                again.w[i * nf + j] = 0.0;
                if (!(pv.velocity > 0.0)) continue;
                const std::size_t bin = static_cast<std::size_t>(first) + j;
                const double e = std::norm(s.signal[i * nb + bin]);
                if (!(e > 0.0)) continue;
                const double x = pv.frequency * distance[i] / pv.velocity;
                const double predicted = std::exp(2.0 * (a[i] + b[j] - p * x));
                again.y[i * nf + j] = 0.5 * std::log(e);
                again.x[i * nf + j] = x;
                again.w[i * nf + j] = cell_weight(predicted, noise[i * nf + j], snr);
            }
        try {
            std::vector<double> a2, b2;
            const SpectralRatioFit refit = fit_log_amplitudes(again, a2, b2);
            fit = refit;
            cells = std::move(again);
            a = std::move(a2);
            b = std::move(b2);
        } catch (const std::invalid_argument&) {
            break;  // the first judgement stands
        }
    }
    // Neighbouring bins share their noise: the residuals of a bin count for
    // fewer independent values than they are, so the error is widened by
    // the square root of the window's noise bandwidth in bins.
    const double widen = std::sqrt(std::max(1.0, s.noise_bandwidth_bins));
    fit.q = q_estimate(fit.q.inverse_q, fit.q.inverse_q_stderr * widen, fit.q.dof);
    // Per trace: the slope in frequency of ln A - b, for the figure.
    const double p = fit.q.inverse_q * std::numbers::pi;
    std::vector<double> fx, fy, fw;
    for (std::size_t i = 0; i < ntr; ++i) {
        fx.clear();
        fy.clear();
        fw.clear();
        for (std::size_t j = 0; j < nf; ++j)
            if (cells.w[i * nf + j] > 0.0) {
                fx.push_back(velocities[j].frequency);
                fy.push_back(cells.y[i * nf + j] - b[j]);
                fw.push_back(cells.w[i * nf + j]);
            }
        if (fx.size() < 2) continue;
        try {
            const LineFit line = fit_line(fx, fy, fw);
            fit.time.push_back(distance[i] / reference_velocity);
            fit.slope.push_back(line.b);
        } catch (const std::invalid_argument&) {
        }
    }
    // The implied line: slope_i = const - p t_i, its constant the mean offset.
    double offset = 0.0;
    for (std::size_t k = 0; k < fit.time.size(); ++k) offset += fit.slope[k] + p * fit.time[k];
    if (!fit.time.empty()) offset /= static_cast<double>(fit.time.size());
    fit.line_intercept = offset;
    fit.line_slope = -p;
    return fit;
}

}  // namespace vspq

#include "vspq/fits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "vspq/piecewise.h"
#include "vspq/precision.h"

namespace vspq {

LineFit fit_line(std::span<const double> x, std::span<const double> y, std::span<const double> w) {
    if (x.size() != y.size() || (!w.empty() && w.size() != x.size()))
        throw std::invalid_argument("fit_line: arrays of different lengths");
    double sw = 0.0, sx = 0.0, sy = 0.0;
    int n = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double wk = w.empty() ? 1.0 : w[k];
        if (!(wk > 0.0)) continue;
        sw += wk;
        sx += wk * x[k];
        sy += wk * y[k];
        ++n;
    }
    if (n < 2) throw std::invalid_argument("fit_line: fewer than 2 points");
    const double mx = sx / sw, my = sy / sw;
    double sxx = 0.0, sxy = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double wk = w.empty() ? 1.0 : w[k];
        if (!(wk > 0.0)) continue;
        sxx += wk * (x[k] - mx) * (x[k] - mx);
        sxy += wk * (x[k] - mx) * (y[k] - my);
    }
    if (!(sxx > 0.0)) throw std::invalid_argument("fit_line: all x equal");
    LineFit fit;
    fit.n = n;
    fit.dof = n - 2;
    fit.b = sxy / sxx;
    fit.a = my - fit.b * mx;
    double chi2 = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double wk = w.empty() ? 1.0 : w[k];
        if (!(wk > 0.0)) continue;
        const double r = y[k] - fit.a - fit.b * x[k];
        chi2 += wk * r * r;
    }
    if (fit.dof > 0) {
        const double s2 = chi2 / fit.dof;
        fit.rms = std::sqrt(s2);
        fit.se_b = std::sqrt(s2 / sxx);
        fit.se_a = std::sqrt(s2 * (1.0 / sw + mx * mx / sxx));
    }
    return fit;
}

double t_quantile(double p, int dof) {
    // Normal quantile by Acklam's rational approximation (relative error
    // below 1.2e-9).
    if (dof <= 0) {
        static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                   1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
        static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                   6.680131188771972e+01, -1.328068155288572e+01};
        static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                   -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
        static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                   3.754408661907416e+00};
        if (p > 0.97575) {
            const double r = std::sqrt(-2.0 * std::log(1.0 - p));
            return -(((((c[0] * r + c[1]) * r + c[2]) * r + c[3]) * r + c[4]) * r + c[5]) /
                   ((((d[0] * r + d[1]) * r + d[2]) * r + d[3]) * r + 1.0);
        }
        const double u = p - 0.5, r = u * u;
        return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * u /
               (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
    }
    // Student's t: the distribution function, the integral of the density
    // from 0 by Simpson's rule, inverted by bisection.
    const double v = dof;
    const double norm =
        std::exp(std::lgamma((v + 1.0) / 2.0) - std::lgamma(v / 2.0)) / std::sqrt(v * std::numbers::pi);
    const auto cdf = [&](double t) {
        constexpr int steps = 2000;
        const double h = t / steps;
        double sum = 0.0;
        for (int k = 0; k <= steps; ++k) {
            const double x = k * h;
            const double f = std::pow(1.0 + x * x / v, -(v + 1.0) / 2.0);
            sum += (k == 0 || k == steps) ? f : (k % 2 == 1 ? 4.0 * f : 2.0 * f);
        }
        return 0.5 + norm * sum * h / 3.0;
    };
    double lo = 0.0, hi = 1.0;
    while (cdf(hi) < p && hi < 1e6) hi *= 2.0;
    for (int k = 0; k < 60; ++k) {
        const double mid = 0.5 * (lo + hi);
        (cdf(mid) < p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

double chi2_quantile(double p, double dof) {
    // P(a, x), the regularized lower incomplete gamma function:
    //   series  P = e^-x x^a / Gamma(a + 1) sum_n x^n / ((a + 1) .. (a + n))  for x < a + 1,
    //   else 1 - Q with Q = e^-x x^a / Gamma(a) times the continued fraction
    //   1 / (x + 1 - a - 1 (1 - a) / (x + 3 - a - 2 (2 - a) / (x + 5 - a - ...))),
    //   evaluated by Lentz's method.
    const double a = 0.5 * dof;
    const auto lower = [a](double x) {
        if (!(x > 0.0)) return 0.0;
        const double front = std::exp(a * std::log(x) - x - std::lgamma(a));
        if (x < a + 1.0) {
            double term = 1.0 / a, sum = term;
            for (int n = 1; n < 1000 && term > sum * 1e-16; ++n) {
                term *= x / (a + n);
                sum += term;
            }
            return std::min(1.0, front * sum);
        }
        constexpr double tiny = 1e-300;
        double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
        for (int n = 1; n < 1000; ++n) {
            const double an = -n * (n - a);
            b += 2.0;
            d = an * d + b;
            if (std::fabs(d) < tiny) d = tiny;
            c = b + an / c;
            if (std::fabs(c) < tiny) c = tiny;
            d = 1.0 / d;
            const double step = d * c;
            h *= step;
            if (std::fabs(step - 1.0) < 1e-16) break;
        }
        return std::max(0.0, 1.0 - front * h);
    };
    // The quantile of chi^2 = 2 x for x of Gamma(a): bracket, then bisect.
    double lo = 0.0, hi = std::max(1.0, a);
    while (lower(hi) < p && hi < 1e12) hi *= 2.0;
    for (int k = 0; k < 200 && hi - lo > 1e-14 * hi; ++k) {
        const double mid = 0.5 * (lo + hi);
        (lower(mid) < p ? lo : hi) = mid;
    }
    return lo + hi;  // 2 * midpoint
}

double Misfit::limit() const {
    // Values whose noise is shared by `correlated` neighbours carry the
    // spread of dof / correlated independent ones: the scatter of their
    // reduced chi-square is that of chi^2 on that many degrees of freedom.
    const double independent = std::max(1.0, dof / std::max(1.0, correlated));
    return kMisfitTolerance * chi2_quantile(0.99, independent) / independent;
}

std::string misfit_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, v >= 1000.0 ? "%.0f" : "%.3g", v);
    return text;
}

std::string misfit_words(const Misfit& m) {
    return "reduced chi-square " + misfit_text(m.reduced()) + " on " +
           counted(static_cast<std::size_t>(std::max(m.dof, 0)), "degree of freedom", "degrees of freedom") +
           ", above the " + misfit_text(m.limit()) + " its noise reaches";
}

QEstimate q_estimate(double inverse_q, double stderr_, int dof) {
    QEstimate e;
    e.inverse_q = inverse_q;
    e.inverse_q_stderr = stderr_;
    e.dof = dof;
    if (inverse_q > 0.0) e.q = 1.0 / inverse_q;
    const double t = t_quantile(0.975, dof);
    const double lo = inverse_q - t * stderr_, hi = inverse_q + t * stderr_;
    if (hi > 0.0) {
        e.ci_low = 1.0 / hi;
        if (lo > 0.0) e.ci_high = 1.0 / lo;
    }
    return e;
}

double geometric_mean(double lo, double hi) { return std::sqrt(lo * hi); }

ConstantQFit fit_constant_q(std::span<const double> f, std::span<const double> c, std::span<const double> se,
                            double f_r) {
    std::vector<double> x, y, w;
    for (std::size_t k = 0; k < f.size() && k < c.size() && k < se.size(); ++k) {
        if (!(f[k] > 0.0) || !(c[k] > 0.0) || !(se[k] > 0.0) || !std::isfinite(f[k]) ||
            !std::isfinite(c[k]) || !std::isfinite(se[k]))
            continue;
        x.push_back(std::log(f[k] / f_r));
        y.push_back(std::log(c[k]));
        const double rel = se[k] / c[k];
        w.push_back(1.0 / (rel * rel));
    }
    if (x.size() < 3) throw std::invalid_argument("fewer than 3 phase velocities to fit");
    LineFit line = fit_line(x, y, w);
    // Neighbouring frequencies share the traces' noise and any shape the
    // model does not follow: runs in the residuals along frequency mean
    // fewer independent values than points, and the errors widen.
    std::vector<double> res(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) res[k] = (y[k] - line.a - line.b * x[k]) * std::sqrt(w[k]);
    const double widen = lag_one_widening(res);
    line.se_a *= widen;
    line.se_b *= widen;
    ConstantQFit fit;
    fit.n = line.n;
    // chi^2 = sum r_k^2 / e_k^2, r_k the residual of ln c_k, e_k its
    // relative error with the floor: 1 / e^2 = 1 / (1 / w + floor^2).
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double r = y[k] - line.a - line.b * x[k];
        fit.misfit.chi2 += r * r / (1.0 / w[k] + kVelocityFloor * kVelocityFloor);
    }
    fit.misfit.dof = line.dof;
    fit.gamma = line.b;
    fit.gamma_stderr = line.se_b;
    const double tg = std::tan(std::numbers::pi * line.b);
    fit.q = q_estimate(tg, std::numbers::pi * (1.0 + tg * tg) * line.se_b, line.dof);
    fit.reference_frequency = f_r;
    fit.reference_velocity = std::exp(line.a);
    fit.reference_velocity_stderr = fit.reference_velocity * line.se_a;
    const double t = t_quantile(0.975, line.dof);
    fit.ci_velocity_low = std::exp(line.a - t * line.se_a);
    fit.ci_velocity_high = std::exp(line.a + t * line.se_a);
    return fit;
}

}  // namespace vspq

// Least-squares fits and the Q estimates built from them: a weighted
// straight-line fit, Student's t quantiles for intervals, the constant-Q
// (Kjartansson) dispersion fit, and the 1/Q estimate with its interval.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace vspq {

// A straight line y = a + b x fitted by weighted least squares.
struct LineFit {
    double a = 0.0;     // intercept
    double b = 0.0;     // slope
    double se_a = 0.0;  // standard errors, from the residuals
    double se_b = 0.0;
    double rms = 0.0;  // weighted RMS residual, sqrt(chi^2 / dof)
    int n = 0;         // points used
    int dof = 0;       // n - 2
};

// fit_line: weighted least-squares line through (x[k], y[k]).
// Input:  x, y of equal length; w weights (empty: all 1), > 0 for points used.
// Output: the line; standard errors are those of the weighted fit scaled by
//         the residual variance (chi^2 / dof), so weights need only be right
//         in proportion. With 2 points the errors are 0.
// Notes:  Throws std::invalid_argument for fewer than 2 points or x all equal.
LineFit fit_line(std::span<const double> x, std::span<const double> y, std::span<const double> w = {});

// t_quantile: the p quantile of Student's t with dof degrees of freedom
// (p in (0.5, 1)); dof <= 0 gives the normal quantile.
// Notes:  the distribution function integrated numerically (Simpson, 2000
//         steps) and inverted by bisection.
double t_quantile(double p, int dof);

// chi2_quantile: the p quantile of the chi-square distribution with dof
// degrees of freedom (p in (0, 1), dof > 0).
// Notes:  the regularized lower incomplete gamma function P(dof/2, x/2)
//         (series below a + 1, continued fraction above) inverted by
//         bisection.
double chi2_quantile(double p, double dof);

// How well a fitted model describes its data: chi^2 = sum r^2 / e^2 with
// e the errors of the values (those the fit weights by, not below the
// floor of what the method can resolve), over the degrees of freedom. Near 1 when the model holds and the
// errors are right; far above 1 when the model misses the points.
struct Misfit {
    double chi2 = 0.0;
    int dof = 0;  // 0: no misfit (no errors to judge the residuals by)
    // Neighbouring values that share their noise (adjacent frequency bins)
    // count as fewer independent ones: dof / correlated of them.
    double correlated = 1.0;
    double reduced() const { return dof > 0 ? chi2 / dof : 0.0; }
    // The reduced chi-square above which the model does not describe the
    // data: the 99th percentile of chi-square on the independent values,
    // over their number, times kMisfitTolerance.
    double limit() const;
    bool poor() const { return dof > 0 && reduced() > limit(); }
};

// misfit_text: a reduced chi-square to 3 significant digits, whole above
// 1000 ("0.812", "1.51", "128", "3857").
std::string misfit_text(double v);

// misfit_words: "reduced chi-square 128 on 6250 degrees of freedom, above
// the 2.11 its noise reaches", for messages.
std::string misfit_words(const Misfit& m);

// The errors a misfit is judged by are themselves estimates (noise
// energies from a window before the arrival, velocity scatter from one line
// per frequency) and come out up to about half the true variance near the
// noise: a model is called wrong only when its chi-square exceeds the 99th
// percentile by more than that factor.
inline constexpr double kMisfitTolerance = 2.0;

// The least relative error of a phase velocity when judging a fit: the
// window's taper leaks neighbouring frequencies into each bin, which biases
// a velocity where the spectrum is steep (the edges of the source's band:
// 1.4e-3 at 12 Hz on a noise-free constant-Q gather, below 1e-4 inside the
// band), and the scatter of the delays does not show it. The fit's weights
// need only be right in proportion and go without it.
inline constexpr double kVelocityFloor = 3e-4;

// A quality-factor estimate: 1/Q with its standard error and the 95 %
// interval of Q (from the interval of 1/Q, t quantile on dof).
struct QEstimate {
    double inverse_q = 0.0;
    double inverse_q_stderr = 0.0;
    int dof = 0;
    std::optional<double> q;        // none when inverse_q <= 0
    std::optional<double> ci_low;   // lower end of Q's interval
    std::optional<double> ci_high;  // upper end; none when unbounded
};

// q_estimate: Q and its 95 % interval from 1/Q and its standard error.
// Output: q = 1 / inverse_q when inverse_q > 0. The interval of 1/Q,
//         [lo, hi] = inverse_q -+ t se, becomes Q in [1/hi, 1/lo]; when
//         lo <= 0 the upper end is unbounded (no loss cannot be ruled out),
//         and when hi <= 0 as well no finite Q fits: both ends are none.
QEstimate q_estimate(double inverse_q, double stderr_, int dof);

// The constant-Q model fitted to phase velocities: c(f) = c_r (f / f_r)^g,
// g = arctan(1/Q) / pi.
struct ConstantQFit {
    QEstimate q;
    double gamma = 0.0;
    double gamma_stderr = 0.0;
    double reference_frequency = 0.0;  // f_r, Hz
    double reference_velocity = 0.0;   // c_r, m/s
    double reference_velocity_stderr = 0.0;
    double ci_velocity_low = 0.0, ci_velocity_high = 0.0;  // 95 % interval of c_r
    int n = 0;
    Misfit misfit;  // of ln c (see fit_constant_q)
};

// fit_constant_q: weighted fit of ln c = ln c_r + g ln(f / f_r).
// Input:  f Hz (> 0), c m/s (> 0), se standard errors of c (> 0; relative
//         weights 1 / (se / c)^2); f_r the reference frequency (> 0).
// Output: g, 1/Q = tan(pi g) with its error pi (1 + tan^2) se_g, c_r; the
//         errors widened for runs in the residuals along frequency
//         (lag_one_widening); the misfit of ln c with the errors
//         e = sqrt((se / c)^2 + kVelocityFloor^2).
// Notes:  Throws std::invalid_argument for fewer than 3 usable points (a
//         point with a non-finite or non-positive value or error is left out).
ConstantQFit fit_constant_q(std::span<const double> f, std::span<const double> c, std::span<const double> se,
                            double f_r);

// Geometric mean of lo and hi (both > 0).
double geometric_mean(double lo, double hi);

}  // namespace vspq

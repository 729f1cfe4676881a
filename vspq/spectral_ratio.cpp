/*
 * Estimates 1/Q from how the arrival's log amplitudes fall with frequency and travel time.
 * spectral_ratio builds one cell per trace and frequency, and fit_log_amplitudes solves y = a_i +
 * b_j - sum_s p_s x_s for a trace factor, a frequency factor and a loss p per segment, where p /
 * pi is that segment's 1/Q. The weights are then remade from the fit's own prediction and the fit
 * repeated. Last, the error is widened for correlated residuals and the per-trace slopes are
 * gathered. A cell of weight 0 takes no part in the sums.
 */
#include "vspq/spectral_ratio.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "vspq/phase_velocity.h"
#include "vspq/piecewise.h"

namespace vspq {

// Throws std::invalid_argument with fewer than two usable traces or frequencies, and passes on the
// same exception from solve_normal when the equations are singular. Entries of a and b that no
// usable cell determines come back as 0. The segment times must not sum to 0, since they are
// divided by their sum.
SpectralRatioFit fit_log_amplitudes(const RatioCells& cells, std::span<const double> segment_time,
                                    std::vector<double>& a, std::vector<double>& b) {
    const std::size_t ntr = static_cast<std::size_t>(cells.ntr), nf = static_cast<std::size_t>(cells.nf);
    const std::size_t ms = static_cast<std::size_t>(cells.m);
    // Frequencies with weight, and the one held at b = 0.
    std::vector<double> fweight(nf, 0.0);
    // A trace with one weighted cell says nothing about loss, because its own a_i would fit that
    // cell exactly. Such traces are left out of the frequency weights, the equations and the
    // counts behind dof.
    std::vector<int> count(ntr, 0);
    for (std::size_t i = 0; i < ntr; ++i)
        for (std::size_t j = 0; j < nf; ++j)
            if (cells.w[i * nf + j] > 0.0) ++count[i];
    for (std::size_t i = 0; i < ntr; ++i)
        for (std::size_t j = 0; j < nf; ++j)
            if (count[i] >= 2) fweight[j] += cells.w[i * nf + j];
    std::vector<long> index(nf, -1);
    // A constant can pass from every b_j to every a_i without changing the fit, so one b must be
    // fixed or the equations are singular. The frequency with the most weight is taken, the first
    // of equals.
    std::size_t held = 0;
    for (std::size_t j = 0; j < nf; ++j)
        if (fweight[j] > fweight[held]) held = j;
    std::size_t m = 0;
    SpectralRatioFit fit;
    for (std::size_t j = 0; j < nf; ++j)
        if (fweight[j] > 0.0) {
            ++fit.frequencies;
            // Unknowns are numbered without gaps, and the held or weightless frequencies keep -1.
            // Weights of 0, 5, 9 and 4 hold frequency 2 and leave frequencies 1 and 3 as unknowns
            // 0 and 1, so m is 2.
            if (j != held) index[j] = static_cast<long>(m++);
        }
    for (std::size_t i = 0; i < ntr; ++i)
        if (count[i] >= 2) ++fit.traces;
    if (fit.traces < 2 || fit.frequencies < 2) throw std::invalid_argument("too few traces or frequencies");
    // Normal equations in (b without the held one, p_0 .. p_{ms-1}), the
    // trace factors a_i eliminated by centring each trace's cells on their
    // weighted means.
    const std::size_t n = m + ms;
    std::vector<double> A(n * n, 0.0), r(n, 0.0), xc(nf * ms), yc(nf), mx(ms);
    for (std::size_t i = 0; i < ntr; ++i) {
        if (count[i] < 2) continue;
        const double* w = cells.w.data() + i * nf;
        double W = 0.0, my = 0.0;
        std::fill(mx.begin(), mx.end(), 0.0);
        for (std::size_t j = 0; j < nf; ++j)
            if (w[j] > 0.0) {
                W += w[j];
                my += w[j] * cells.y[i * nf + j];
                for (std::size_t s = 0; s < ms; ++s) mx[s] += w[j] * cells.x[(i * nf + j) * ms + s];
            }
        my /= W;
        for (std::size_t s = 0; s < ms; ++s) mx[s] /= W;
        for (std::size_t j = 0; j < nf; ++j) {
            yc[j] = cells.y[i * nf + j] - my;
            for (std::size_t s = 0; s < ms; ++s) xc[j * ms + s] = cells.x[(i * nf + j) * ms + s] - mx[s];
        }
        for (std::size_t j = 0; j < nf; ++j) {
            if (!(w[j] > 0.0)) continue;
            ++fit.cells;
            for (std::size_t s = 0; s < ms; ++s) {
                const std::size_t ps = m + s;
                // The loss enters the model with a minus sign, hence the minus here and in the
                // terms that mix b with p; the p block, a product of two such terms, is positive.
                r[ps] -= w[j] * xc[j * ms + s] * yc[j];
                for (std::size_t t = 0; t < ms; ++t)
                    A[ps * n + m + t] += w[j] * xc[j * ms + s] * xc[j * ms + t];
            }
            const long bj = index[j];
            // The held frequency has already counted in W, the means and the p block; it only
            // lacks a row and column of its own.
            if (bj < 0) continue;
            const std::size_t u = static_cast<std::size_t>(bj);
            A[u * n + u] += w[j];
            for (std::size_t s = 0; s < ms; ++s) {
                A[u * n + m + s] -= w[j] * xc[j * ms + s];
                A[(m + s) * n + u] -= w[j] * xc[j * ms + s];
            }
            r[u] += w[j] * yc[j];
            for (std::size_t k = 0; k < nf; ++k) {
                if (!(w[k] > 0.0) || index[k] < 0) continue;
                // Centring ties together the frequencies of a trace. The loop also meets k = j,
                // which turns the diagonal into w_j - w_j^2 / W: weights 3 and 1 give 0.75 on both
                // diagonals and -0.75 between them.
                A[u * n + static_cast<std::size_t>(index[k])] -= w[j] * w[k] / W;
            }
        }
    }
    std::vector<double> inverse;
    const std::vector<double> sol = solve_normal(A, r, n, inverse);
    std::vector<double> p(sol.begin() + static_cast<long>(m), sol.end());
    b.assign(nf, 0.0);
    for (std::size_t j = 0; j < nf; ++j)
        if (index[j] >= 0) b[j] = sol[static_cast<std::size_t>(index[j])];
    const auto loss = [&](std::size_t cell) {
        double v = 0.0;
        for (std::size_t s = 0; s < ms; ++s) v += p[s] * cells.x[cell * ms + s];
        return v;
    };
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
                // With b and p fixed, the best a_i is the weighted mean of what they leave over,
                // which recovers the factor that centring removed.
                ai += w[j] * (cells.y[i * nf + j] - b[j] + loss(i * nf + j));
            }
        ai /= W;
        a[i] = ai;
        for (std::size_t j = 0; j < nf; ++j)
            if (w[j] > 0.0) {
                const double res = cells.y[i * nf + j] - ai - b[j] + loss(i * nf + j);
                chi2 += w[j] * res * res;
            }
    }
    // One unknown is taken off per trace, per frequency except the held one, and per segment: 10
    // traces by 20 frequencies, all weighted, with one segment leave 200 - 10 - 19 - 1 = 170.
    const int dof = fit.cells - fit.traces - (fit.frequencies - 1) - static_cast<int>(ms);
    const double s2 = dof > 0 ? chi2 / dof : 0.0;
    fit.misfit.chi2 = chi2;
    fit.misfit.dof = dof;
    // The window's p: the segments' p weighted by their travel times.
    double total = 0.0;
    for (std::size_t s = 0; s < ms; ++s) total += segment_time[s];
    double pw = 0.0, var = 0.0;
    for (std::size_t s = 0; s < ms; ++s) {
        // Times of 0.1 and 0.3 s give shares of 0.25 and 0.75, so segment losses of 0.02 and 0.04
        // average to 0.035.
        const double gs = segment_time[s] / total;
        pw += gs * p[s];
        // The double sum keeps the covariances between segments. Their losses are fitted together,
        // so adding the variances alone would misstate the error of the mean.
        for (std::size_t t = 0; t < ms; ++t)
            var += gs * inverse[(m + s) * n + m + t] * (segment_time[t] / total);
        fit.segment_inverse_q.push_back(p[s] / std::numbers::pi);
    }
    // Rounding can leave var slightly below 0, which would make the root NaN. With no degrees of
    // freedom s2 is 0, and so is the error.
    const double se = std::sqrt(std::max(var, 0.0) * s2);
    fit.q = q_estimate(pw / std::numbers::pi, se / std::numbers::pi, dof);
    return fit;
}

SpectralRatioFit spectral_ratio(const ArrivalSpectra& s, std::span<const double> distance,
                                std::span<const PhaseVelocity> velocities, int first, double snr,
                                double reference_velocity, const Hinges& hinges) {
    const std::size_t ntr = s.start.size(), nb = static_cast<std::size_t>(s.nbins());
    const std::size_t ms = static_cast<std::size_t>(hinges.segments());
    RatioCells cells;
    cells.ntr = static_cast<int>(ntr);
    cells.nf = static_cast<int>(velocities.size());
    cells.m = static_cast<int>(ms);
    const std::size_t nf = velocities.size();
    cells.y.assign(ntr * nf, 0.0);
    cells.x.assign(ntr * nf * ms, 0.0);
    cells.w.assign(ntr * nf, 0.0);
    std::vector<double> noise(ntr * nf, 0.0);
    // Time spent in each segment: its slowness times its length, averaged
    // over the frequencies with a velocity.
    std::vector<double> segment_time(ms, 0.0);
    int used = 0;
    for (const PhaseVelocity& pv : velocities) {
        // delay holds a constant followed by one slowness per segment, so its size must be the
        // segment count plus one. The same test guards each later use of delay, and a frequency
        // that fails it keeps weight 0.
        if (!(pv.velocity > 0.0) || pv.delay.size() != ms + 1) continue;
        ++used;
        for (std::size_t k = 0; k < ms; ++k)
            segment_time[k] += pv.delay[k + 1] * (hinges.knots[k + 1] - hinges.knots[k]);
    }
    for (double& t : segment_time) t = used > 0 ? t / used : 0.0;
    for (std::size_t i = 0; i < ntr; ++i)
        for (std::size_t j = 0; j < nf; ++j) {
            const PhaseVelocity& pv = velocities[j];
            if (!(pv.velocity > 0.0) || pv.delay.size() != ms + 1) continue;
            // velocities[j] belongs to bin first + j, so the list must follow the bins without
            // gaps. For x, 50 Hz at 0.0005 s/m over 200 m of a segment gives 5, a drop of 5 p in
            // log amplitude.
            const std::size_t bin = static_cast<std::size_t>(first) + j;
            const double e = std::norm(s.signal[i * nb + bin]);
            noise[i * nf + j] = s.noise[i * nb + bin];
            // f t^(s): the phase travel time through segment s, from the
            // fitted delay (its constant part joins b_j).
            for (std::size_t k = 0; k < ms; ++k)
                cells.x[(i * nf + j) * ms + k] =
                    pv.frequency * pv.delay[k + 1] * hinges.basis(static_cast<int>(k), distance[i]);
            if (!(e > 0.0)) continue;
            // Half the log of the energy is the log of the amplitude. Cells without energy were
            // skipped above, since their log does not exist.
            cells.y[i * nf + j] = 0.5 * std::log(e);
            cells.w[i * nf + j] = cell_weight(e, noise[i * nf + j], snr);
        }
    // Checked before the fit, which divides by the summed times. It also stops a run in which no
    // frequency had a usable velocity, as all times are then 0.
    for (double t : segment_time)
        if (!(t > 0.0)) throw std::invalid_argument("a segment of the window without travel time");
    std::vector<double> a, b;
    SpectralRatioFit fit = fit_log_amplitudes(cells, segment_time, a, b);
    const auto loss = [&](const SpectralRatioFit& f, std::size_t cell) {
        double v = 0.0;
        for (std::size_t k = 0; k < ms; ++k)
            v += f.segment_inverse_q[k] * std::numbers::pi * cells.x[cell * ms + k];
        return v;
    };
    // Values judged again by the energy the fit predicts for them.
    for (int round = 0; round < 2; ++round) {
        // Works on a copy so that a failed refit leaves the previous cells whole. Only weights
        // change in effect; x and y keep their values.
        RatioCells again = cells;
        for (std::size_t i = 0; i < ntr; ++i)
            for (std::size_t j = 0; j < nf; ++j) {
                const std::size_t c = i * nf + j;
                again.w[c] = 0.0;
                const PhaseVelocity& pv = velocities[j];
                if (!(pv.velocity > 0.0) || pv.delay.size() != ms + 1) continue;
                const double e = std::norm(s.signal[i * nb + static_cast<std::size_t>(first) + j]);
                if (!(e > 0.0)) continue;
                // Twice the log amplitude is the log energy, the scale cell_weight was given
                // before. Judging by the prediction frees a cell's weight from that cell's own
                // scatter.
                const double predicted = std::exp(2.0 * (a[i] + b[j] - loss(fit, c)));
                again.y[c] = 0.5 * std::log(e);
                again.w[c] = cell_weight(predicted, noise[c], snr);
            }
        try {
            std::vector<double> a2, b2;
            // Fit, cells, a and b are replaced together, and only once the refit has succeeded,
            // because the residuals below need all four from the same round.
            const SpectralRatioFit refit = fit_log_amplitudes(again, segment_time, a2, b2);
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
    // the square root of the window's noise bandwidth in bins; runs of
    // residuals from trace to trace (a loss the broken line does not
    // follow) widen it further.
    // The misfit: chi^2 = sum r^2 / e^2 with e^2 = 1 / w + kAmplitudeFloor^2,
    // the cells' errors no smaller than the window lets amplitudes be known.
    std::vector<double> runs;
    // Starts afresh, since fit_log_amplitudes left its plain weighted sum here; the dof it set is
    // kept.
    fit.misfit.chi2 = 0.0;
    // Frequency is the outer loop so that neighbours in runs are mostly adjacent traces at one
    // frequency, which is what the lag-one measure should see. The other order would measure
    // correlation between bins, already covered by the noise bandwidth.
    for (std::size_t j = 0; j < nf; ++j)
        for (std::size_t i = 0; i < ntr; ++i) {
            const std::size_t c = i * nf + j;
            if (!(cells.w[c] > 0.0)) continue;
            const double r = cells.y[c] - a[i] - b[j] + loss(fit, c);
            // Multiplying by the root of the weight puts residuals of cells with different errors
            // on one scale.
            runs.push_back(r * std::sqrt(cells.w[c]));
            fit.misfit.chi2 += r * r / (1.0 / cells.w[c] + kAmplitudeFloor * kAmplitudeFloor);
        }
    // Neither factor falls below 1, so the error is never narrowed. A bandwidth of 4 bins and a
    // lag-one correlation of 0.5 give 2 * 1.73 = 3.46.
    const double widen = std::sqrt(std::max(1.0, s.noise_bandwidth_bins)) * lag_one_widening(runs);
    // The value of 1/Q goes back in unchanged, with only its error larger.
    fit.q = q_estimate(fit.q.inverse_q, fit.q.inverse_q_stderr * widen, fit.q.dof);
    fit.misfit.correlated = std::max(1.0, s.noise_bandwidth_bins);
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
            // The time is stored only after the line has been fitted, so a trace whose fit throws
            // adds neither value, and time and slope stay paired. Both can be shorter than the
            // list of traces.
            const LineFit line = fit_line(fx, fy, fw);
            fit.time.push_back(distance[i] / reference_velocity);
            fit.slope.push_back(line.b);
        } catch (const std::invalid_argument&) {
        }
    }
    // The implied line: slope_i = const - p t_i, its constant the mean offset.
    double offset = 0.0;
    // The line's slope is the fitted loss and is not refitted to these points; only its height
    // comes from them. With p = 2, slopes of -0.5 and -0.9 at 0.1 and 0.3 s both give -0.3 as the
    // constant.
    for (std::size_t k = 0; k < fit.time.size(); ++k) offset += fit.slope[k] + p * fit.time[k];
    if (!fit.time.empty()) offset /= static_cast<double>(fit.time.size());
    fit.line_intercept = offset;
    fit.line_slope = -p;
    return fit;
}

}  // namespace vspq

/*
 * Locates the sample where a trace's energy jumps, fits a straight line of time against distance
 * through such picks while setting outliers aside, and finds segments that are flipped against
 * their neighbours. The free functions keep no state and do not call each other, so results pass
 * through the caller. Only BandPass holds state: gains computed once in its constructor and
 * buffers that each apply overwrites.
 */
#include "vspq/picking.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "fft/fft.h"

namespace vspq {

double energy_of(std::span<const double> x) {
    double e = 0.0;
    for (double v : x) e += v * v;
    return e;
}

// Works in two passes. The first slides the later window along the trace to find its largest
// energy, because eps must be known before a ratio can be formed; the second slides both windows
// and keeps the best ratio. A step adds and drops single samples, so the cost does not grow with
// L.
Pick pick_first_break(std::span<const double> x, double dt, int L) {
    const long n = static_cast<long>(x.size());
    if (n == 0 || L < 1) return {};
    // Running sums: pre = E(k - L, k), post = E(k, k + L).
    double post = 0.0, largest = 0.0;
    for (long k = 0; k < std::min<long>(L, n); ++k)
        post += x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)];
    {
        double run = post;
        largest = run;
        for (long k = 1; k < n; ++k) {
            const double out = x[static_cast<std::size_t>(k - 1)];
            run -= out * out;
            if (k + L - 1 < n)
                run += x[static_cast<std::size_t>(k + L - 1)] * x[static_cast<std::size_t>(k + L - 1)];
            largest = std::max(largest, run);
        }
    }
    if (!(largest > 0.0)) return {};
    const double eps = 1e-2 * largest;
    const long earliest = std::min<long>(std::max<long>(1, L / 2), n - 1);
    double pre = 0.0, best = -1.0, all_before = 0.0, best_clarity = 0.0;
    long best_k = earliest;
    for (long k = 0; k < n; ++k) {
        if (k > 0) {
            const double in = x[static_cast<std::size_t>(k - 1)];
            pre += in * in;
            all_before += in * in;
            post -= in * in;
            if (k - 1 - L >= 0)
                pre -= x[static_cast<std::size_t>(k - 1 - L)] * x[static_cast<std::size_t>(k - 1 - L)];
            if (k + L - 1 < n)
                post += x[static_cast<std::size_t>(k + L - 1)] * x[static_cast<std::size_t>(k + L - 1)];
        }
        // The sums above are updated for skipped samples too, or they would be wrong at the first
        // candidate.
        if (k < earliest) continue;
        // Below L samples pre covers only k of them, so it is scaled up: with L = 20 and k = 10 it
        // doubles. The clamp at 0 removes small negative values that repeated subtraction can
        // leave.
        const double before =
            std::max(pre, 0.0) * (k < L ? static_cast<double>(L) / static_cast<double>(k) : 1.0);
        const double ratio = std::max(post, 0.0) / (before + eps);
        if (ratio > best) {
            best = ratio;
            best_k = k;
            // Mean power after the pick over mean power of all before it.
            const double power_before = all_before / static_cast<double>(k);
            // Near the end fewer than L samples remain: with n = 100, L = 20 and k = 90 the energy
            // is divided by 10.
            best_clarity = power_before > 0.0
                               ? (std::max(post, 0.0) / std::min<long>(L, n - k)) / power_before
                               : HUGE_VAL;
        }
    }
    return {static_cast<double>(best_k) * dt, best_clarity};
}

// The transform has twice ns samples, so the bins lie 1 / (2 ns dt) apart: 0.5 Hz for 1000 samples
// of 1 ms.
BandPass::BandPass(int ns, double dt, double f1, double f2, double f3, double f4)
    : ns_(ns),
      out_(static_cast<std::size_t>(std::max(ns, 1))),
      fft_(std::make_unique<fft::RealFft>(2 * std::max(ns, 1))) {
    const std::size_t nb = static_cast<std::size_t>(fft_->bins());
    gain_.resize(nb);
    const double df = 1.0 / (fft_->size() * dt);
    for (std::size_t b = 0; b < nb; ++b) {
        const double f = static_cast<double>(b) * df;
        double g = 0.0;
        if (f >= f1 && f < f2)
            g = 0.5 - 0.5 * std::cos(std::numbers::pi * (f - f1) / (f2 - f1));
        else if (f >= f2 && f <= f3)
            g = 1.0;
        else if (f > f3 && f < f4)
            g = 0.5 + 0.5 * std::cos(std::numbers::pi * (f - f3) / (f4 - f3));
        // The 1 / size factor is folded in here, so apply does no scaling after the inverse
        // transform.
        gain_[b] = g / fft_->size();
    }
}

// Defined here because unique_ptr needs the complete RealFft to delete it, and the header only
// declares that class.
BandPass::~BandPass() = default;

std::span<const double> BandPass::apply(std::span<const double> x) {
    const std::span<double> in = fft_->samples();
    // The transforms work in place, so the buffer still holds the previous call's output; without
    // clearing, it would leak into the padding.
    std::fill(in.begin(), in.end(), 0.0);
    std::copy_n(x.begin(), std::min<std::size_t>(x.size(), static_cast<std::size_t>(ns_)), in.begin());
    fft_->forward_in_place();
    const std::span<std::complex<double>> bins = fft_->spectrum();
    for (std::size_t b = 0; b < bins.size(); ++b) bins[b] *= gain_[b];
    fft_->inverse_in_place();
    std::copy_n(fft_->samples().begin(), static_cast<std::size_t>(ns_), out_.begin());
    return out_;
}

MoveoutFit fit_moveout(std::span<const double> r, std::span<const double> t, double tolerance) {
    const std::size_t n = r.size();
    if (n < 3) throw std::invalid_argument("fewer than 3 consistent picks");
    // A start that outliers do not pull: the median of the slopes between
    // pairs of picks (Theil-Sen) and the median intercept.
    std::vector<double> slopes, res(n), absres;
    if (n <= kAllPairs) {
        slopes.reserve(n * (n - 1) / 2);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (r[j] != r[i]) slopes.push_back((t[j] - t[i]) / (r[j] - r[i]));
    } else {
        // Thousands of channels: the pairs half the gather apart, which keep
        // the median's robustness at a cost linear in the picks.
        const std::size_t half = n / 2;
        slopes.reserve(n - half);
        for (std::size_t i = 0; i + half < n; ++i)
            if (r[i + half] != r[i]) slopes.push_back((t[i + half] - t[i]) / (r[i + half] - r[i]));
    }
    if (slopes.empty()) throw std::invalid_argument("every pick at the same distance");
    // Reorders its argument, which must not be empty; of an even count it takes the upper middle
    // value.
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    MoveoutFit m;
    m.line.b = median(slopes);
    std::vector<double> intercepts(n);
    for (std::size_t k = 0; k < n; ++k) intercepts[k] = t[k] - m.line.b * r[k];
    m.line.a = median(intercepts);
    m.outlier.assign(n, false);
    std::vector<double> w(n, 1.0);
    for (int round = 0; round < 10; ++round) {
        absres.clear();
        for (std::size_t k = 0; k < n; ++k) {
            res[k] = t[k] - m.line.a - m.line.b * r[k];
            if (!m.outlier[k] || round == 0) absres.push_back(std::fabs(res[k]));
        }
        // The tolerance is a floor: a median residual of 1 ms alone gives 5.9 ms, and picks that
        // fit almost exactly would otherwise shrink the limit until good ones fell out.
        m.threshold = std::max(tolerance, 4.0 * 1.4826 * median(absres));
        bool changed = round == 0;
        // Every pick is tested, outliers included, so one can return when the refitted line passes
        // near it.
        for (std::size_t k = 0; k < n; ++k) {
            const bool out = std::fabs(res[k]) > m.threshold;
            if (out != m.outlier[k]) changed = true;
            m.outlier[k] = out;
            w[k] = out ? 0.0 : 1.0;
        }
        if (!changed) break;
        if (std::count(w.begin(), w.end(), 1.0) < 3)
            throw std::invalid_argument("fewer than 3 consistent picks");
        m.line = fit_line(r, t, w);
    }
    return m;
}

PolarityCall polarity_signs(std::span<const double> segments, std::size_t len, std::span<const char> clear,
                            int neighbours) {
    const std::size_t count = len == 0 ? 0 : segments.size() / len;
    PolarityCall call;
    call.sign.assign(count, 1);
    call.correlation.assign(count, 0.0);
    std::vector<double> norm(count, 0.0), stack(len, 0.0);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t k = 0; k < len; ++k) norm[i] += segments[i * len + k] * segments[i * len + k];
    const std::size_t K = static_cast<std::size_t>(std::max(neighbours, 1));
    std::vector<int> found(count, 1);
    for (int round = 0; round < 5; ++round) {
        bool changed = false;
        std::size_t negative = 0, positive = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::fill(stack.begin(), stack.end(), 0.0);
            const std::size_t lo = i >= K ? i - K : 0, hi = std::min(count - 1, i + K);
            for (std::size_t j = lo; j <= hi; ++j) {
                // A segment in its own stack would correlate with itself and mask a reversal.
                if (j == i || call.sign[j] == 0) continue;
                for (std::size_t k = 0; k < len; ++k) stack[k] += call.sign[j] * segments[j * len + k];
            }
            double dot = 0.0, sn = 0.0;
            for (std::size_t k = 0; k < len; ++k) {
                dot += segments[i * len + k] * stack[k];
                sn += stack[k] * stack[k];
            }
            const double rho = norm[i] > 0.0 && sn > 0.0 ? dot / std::sqrt(norm[i] * sn) : 0.0;
            call.correlation[i] = rho;
            // A rho of -0.7 gives -1 on a clear segment but 0 on an unclear one, and -0.2 gives 0
            // on either. A segment or stack without energy has rho 0 and so gets +1.
            found[i] = rho <= kReversedCorrelation && clear[i] ? -1 : rho < 0.0 ? 0 : 1;
            if (found[i] < 0) ++negative;
            if (found[i] > 0) ++positive;
        }
        // Negating all signs would explain the correlations equally well, so the majority decides
        // which set counts as normal; a 0 stays 0.
        if (negative > positive)
            for (int& s : found) s = -s;
        // New signs are copied only after the whole round, so all segments are judged against the
        // same set and their order does not matter.
        for (std::size_t i = 0; i < count; ++i) {
            if (found[i] != call.sign[i]) changed = true;
            call.sign[i] = found[i];
        }
        if (!changed) break;
    }
    return call;
}

}  // namespace vspq

#include "vspq/picking.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vspq {

double energy_of(std::span<const double> x) {
    double e = 0.0;
    for (double v : x) e += v * v;
    return e;
}

double pick_first_break(std::span<const double> x, double dt, int L) {
    const long n = static_cast<long>(x.size());
    if (n == 0 || L < 1) return -1.0;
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
    if (!(largest > 0.0)) return -1.0;
    const double eps = 1e-2 * largest;
    double pre = 0.0, best = -1.0;
    long best_k = 0;
    for (long k = 0; k < n; ++k) {
        if (k > 0) {
            const double in = x[static_cast<std::size_t>(k - 1)];
            pre += in * in;
            post -= in * in;
            if (k - 1 - L >= 0)
                pre -= x[static_cast<std::size_t>(k - 1 - L)] * x[static_cast<std::size_t>(k - 1 - L)];
            if (k + L - 1 < n)
                post += x[static_cast<std::size_t>(k + L - 1)] * x[static_cast<std::size_t>(k + L - 1)];
        }
        const double ratio = std::max(post, 0.0) / (std::max(pre, 0.0) + eps);
        if (ratio > best) {
            best = ratio;
            best_k = k;
        }
    }
    return static_cast<double>(best_k) * dt;
}

MoveoutFit fit_moveout(std::span<const double> r, std::span<const double> t, double tolerance) {
    const std::size_t n = r.size();
    if (n < 3) throw std::invalid_argument("fewer than 3 consistent picks");
    // A start that outliers do not pull: the median of the slopes between
    // pairs of picks (Theil-Sen) and the median intercept.
    std::vector<double> slopes, res(n), absres;
    slopes.reserve(n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (r[j] != r[i]) slopes.push_back((t[j] - t[i]) / (r[j] - r[i]));
    if (slopes.empty()) throw std::invalid_argument("every pick at the same distance");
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
        m.threshold = std::max(tolerance, 4.0 * 1.4826 * median(absres));
        bool changed = round == 0;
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

std::vector<int> polarity_signs(std::span<const double> segments, std::size_t len) {
    const std::size_t count = len == 0 ? 0 : segments.size() / len;
    std::vector<int> sign(count, 1);
    std::vector<double> stack(len, 0.0);
    for (int round = 0; round < 5; ++round) {
        std::fill(stack.begin(), stack.end(), 0.0);
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t k = 0; k < len; ++k) stack[k] += sign[i] * segments[i * len + k];
        bool changed = false;
        std::size_t negative = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Agreement with the stack of the others: the trace's own part
            // taken out, so one strong trace does not vote for itself.
            double dot = 0.0;
            for (std::size_t k = 0; k < len; ++k) {
                const double s = segments[i * len + k];
                dot += s * (stack[k] - sign[i] * s);
            }
            const int found = dot < 0.0 ? -1 : 1;
            if (found != sign[i]) changed = true;
            sign[i] = found;
            if (found < 0) ++negative;
        }
        if (2 * negative > count) {
            for (int& s : sign) s = -s;
            changed = true;
        }
        if (!changed) break;
    }
    return sign;
}

}  // namespace vspq

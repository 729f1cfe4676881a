#include "vspq/phase_velocity.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vspq {

double cell_weight(double signal, double noise, double snr) {
    if (!(signal > 0.0) || signal < snr * noise) return 0.0;
    constexpr double floor = 0.01;
    return 1.0 / (noise / (2.0 * signal) + floor * floor);
}

void unwrapped_delays(const ArrivalSpectra& s, int bin, std::span<const double> predicted, double dt,
                      double snr, std::vector<double>& delay, std::vector<double>& usable) {
    const std::size_t ntr = s.start.size();
    const std::size_t nb = static_cast<std::size_t>(s.nbins());
    const std::size_t b = static_cast<std::size_t>(bin);
    delay.assign(ntr, 0.0);
    usable.assign(ntr, 0.0);
    const double f = bin * s.grid.df;
    const double period = 1.0 / f;
    // The delay of trace i modulo a period, nearest `near`.
    const auto unwrapped = [&](std::size_t i, double near) {
        const std::complex<double> x = s.signal[i * nb + b];
        const double d = s.start[i] * dt - std::arg(x) / (2.0 * std::numbers::pi * f);
        return d + period * std::round((near - d) / period);
    };
    for (std::size_t i = 0; i < ntr; ++i)
        usable[i] = cell_weight(std::norm(s.signal[i * nb + b]), s.noise[i * nb + b], snr) > 0.0 ? 1.0 : 0.0;
    if (ntr == 0) return;
    // From the middle trace outwards, each step from the last usable trace met.
    const std::size_t mid = ntr / 2;
    delay[mid] = unwrapped(mid, predicted[mid]);
    for (int dir : {-1, 1}) {
        std::size_t from = mid;
        for (long i = static_cast<long>(mid) + dir; i >= 0 && i < static_cast<long>(ntr); i += dir) {
            const std::size_t k = static_cast<std::size_t>(i);
            delay[k] = unwrapped(k, delay[from] + predicted[k] - predicted[from]);
            if (usable[k] > 0.0 || usable[from] == 0.0) from = k;
        }
    }
}

std::vector<PhaseVelocity> phase_velocities(const ArrivalSpectra& s, std::span<const double> distance,
                                            std::span<const double> predicted, double dt, int first, int last,
                                            double snr, const Hinges& hinges,
                                            std::span<const char> left_out) {
    std::vector<PhaseVelocity> out;
    std::vector<double> delay, usable, kept, residual;
    for (int b = first; b <= last; ++b) {
        PhaseVelocity pv;
        pv.frequency = b * s.grid.df;
        unwrapped_delays(s, b, predicted, dt, snr, delay, usable);
        for (std::size_t i = 0; i < left_out.size() && i < usable.size(); ++i)
            if (left_out[i]) usable[i] = 0.0;
        // The window's velocity needs traces at both of its ends: with only
        // the shallow ones clear at this frequency, the line would measure
        // their part of the window and call it the whole.
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (std::size_t i = 0; i < delay.size(); ++i)
            if (usable[i] > 0.0) {
                lo = std::min(lo, distance[i]);
                hi = std::max(hi, distance[i]);
            }
        const double reach = kEndReach * hinges.span();
        if (!(lo <= hinges.knots.front() + reach && hi >= hinges.knots.back() - reach)) {
            out.push_back(pv);
            continue;
        }
        try {
            PiecewiseFit fit = fit_piecewise(distance, delay, usable, hinges);
            // A delay a period off its neighbours' line (a weak trace whose
            // phase slipped a cycle) would tilt the line: values further
            // from it than 4 robust standard deviations (and a tenth of a
            // period) are left out and the line fitted again.
            kept = usable;
            residual.clear();
            for (std::size_t i = 0; i < delay.size(); ++i)
                if (usable[i] > 0.0) residual.push_back(std::fabs(delay[i] - fit.value(distance[i])));
            std::nth_element(residual.begin(), residual.begin() + static_cast<long>(residual.size() / 2),
                             residual.end());
            const double limit = std::max(4.0 * 1.4826 * residual[residual.size() / 2], 0.1 / pv.frequency);
            bool dropped = false;
            for (std::size_t i = 0; i < delay.size(); ++i)
                if (kept[i] > 0.0 && std::fabs(delay[i] - fit.value(distance[i])) > limit) {
                    kept[i] = 0.0;
                    dropped = true;
                }
            if (dropped) fit = fit_piecewise(distance, delay, kept, hinges);
            pv.traces = fit.n;
            const double slowness = fit.mean_slope();
            if (fit.n >= 3 && slowness > 0.0) {
                pv.velocity = 1.0 / slowness;
                pv.stderr_ = fit.mean_slope_stderr() * pv.velocity * pv.velocity;
                pv.delay = fit.coef;
            }
        } catch (const std::invalid_argument&) {
            // Too few usable traces to fix the line: no velocity at this frequency.
        }
        out.push_back(pv);
    }
    return out;
}

Hinges place_knots(std::span<const double> x, std::span<const double> y, std::span<const double> w,
                   const Hinges& start) {
    Hinges best = start;
    double least = fit_piecewise(x, y, w, best).rss;
    constexpr int kCandidates = 64;
    // Each segment keeps a fair share of the points: a knot pulled next to
    // its neighbour would leave a segment whose slope rests on noise.
    std::size_t used = 0;
    for (std::size_t i = 0; i < x.size(); ++i) used += w.empty() || w[i] > 0.0;
    const std::size_t fair =
        std::max<std::size_t>(4, used / (2 * static_cast<std::size_t>(start.segments())));
    const auto fair_shares = [&](const Hinges& h) {
        for (int s = 0; s < h.segments(); ++s) {
            std::size_t inside = 0;
            for (std::size_t i = 0; i < x.size(); ++i)
                inside += (w.empty() || w[i] > 0.0) && x[i] >= h.knots[static_cast<std::size_t>(s)] &&
                          x[i] <= h.knots[static_cast<std::size_t>(s) + 1];
            if (inside < fair) return false;
        }
        return true;
    };
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 1; k + 1 < best.knots.size(); ++k) {
            const double lo = best.knots[k - 1], hi = best.knots[k + 1];
            Hinges trial = best;
            for (int c = 1; c < kCandidates; ++c) {
                trial.knots[k] = lo + (hi - lo) * c / kCandidates;
                if (!fair_shares(trial)) continue;
                try {
                    const double rss = fit_piecewise(x, y, w, trial).rss;
                    if (rss < least) {
                        least = rss;
                        best.knots[k] = trial.knots[k];
                    }
                } catch (const std::invalid_argument&) {
                    // A segment without the points to fix it: not a candidate.
                }
            }
        }
    return best;
}

MoveoutShape moveout_shape(const ArrivalSpectra& s, std::span<const double> distance,
                           std::span<const double> predicted, double dt, int first, int last, double snr) {
    MoveoutShape shape;
    const Hinges line = hinges_for(distance, 1);
    const Hinges broken = hinges_for(distance, segments_for(distance.size()));
    shape.hinges = line;
    if (broken.segments() < 2) return shape;
    // The bin of the strongest mean signal.
    const std::size_t ntr = s.start.size(), nb = static_cast<std::size_t>(s.nbins());
    int best = first;
    double strongest = -1.0;
    for (int b = first; b <= last; ++b) {
        double mean = 0.0;
        for (std::size_t i = 0; i < ntr; ++i)
            mean += std::norm(s.signal[i * nb + static_cast<std::size_t>(b)]);
        if (mean > strongest) {
            strongest = mean;
            best = b;
        }
    }
    std::vector<double> delay, usable;
    unwrapped_delays(s, best, predicted, dt, snr, delay, usable);
    try {
        const PiecewiseFit straight = fit_piecewise(distance, delay, usable, line);
        const PiecewiseFit bent = fit_piecewise(distance, delay, usable, broken);
        if (bends(straight, bent, 0.01 / (best * s.grid.df))) {
            shape.hinges = place_knots(distance, delay, usable, broken);
            shape.bent = true;
        }
    } catch (const std::invalid_argument&) {
        // Too few usable traces to tell: one straight line.
    }
    return shape;
}

}  // namespace vspq

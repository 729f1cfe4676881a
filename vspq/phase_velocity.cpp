#include "vspq/phase_velocity.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "vspq/fits.h"

namespace vspq {

double cell_weight(double signal, double noise, double snr) {
    if (!(signal > 0.0) || signal < snr * noise) return 0.0;
    constexpr double floor = 0.01;
    return 1.0 / (noise / (2.0 * signal) + floor * floor);
}

std::vector<PhaseVelocity> phase_velocities(const ArrivalSpectra& s, std::span<const double> distance,
                                            std::span<const double> predicted, double dt, int first, int last,
                                            double snr) {
    const std::size_t ntr = s.start.size();
    const std::size_t nb = static_cast<std::size_t>(s.nbins());
    std::vector<PhaseVelocity> out;
    std::vector<double> delay(ntr), weight(ntr);
    for (int b = first; b <= last; ++b) {
        PhaseVelocity pv;
        pv.frequency = b * s.grid.df;
        const double f = pv.frequency;
        const double period = 1.0 / f;
        // The delay of trace i modulo a period, nearest `near`.
        const auto unwrapped = [&](std::size_t i, double near) {
            const std::complex<double> x = s.signal[i * nb + static_cast<std::size_t>(b)];
            const double d = s.start[i] * dt - std::arg(x) / (2.0 * std::numbers::pi * f);
            return d + period * std::round((near - d) / period);
        };
        for (std::size_t i = 0; i < ntr; ++i)
            weight[i] = cell_weight(std::norm(s.signal[i * nb + static_cast<std::size_t>(b)]),
                                    s.noise[i * nb + static_cast<std::size_t>(b)], snr);
        // From the middle trace outwards, each step from the last usable
        // trace met.
        const std::size_t mid = ntr / 2;
        if (ntr > 0) {
            delay[mid] = unwrapped(mid, predicted[mid]);
            for (int dir : {-1, 1}) {
                std::size_t from = mid;
                for (long i = static_cast<long>(mid) + dir; i >= 0 && i < static_cast<long>(ntr); i += dir) {
                    const std::size_t k = static_cast<std::size_t>(i);
                    delay[k] = unwrapped(k, delay[from] + predicted[k] - predicted[from]);
                    if (weight[k] > 0.0 || weight[from] == 0.0) from = k;
                }
            }
        }
        try {
            const LineFit line = fit_line(distance, delay, weight);
            pv.traces = line.n;
            if (line.n >= 3 && line.b > 0.0) {
                pv.velocity = 1.0 / line.b;
                pv.stderr_ = line.se_b * pv.velocity * pv.velocity;
            }
        } catch (const std::invalid_argument&) {
            // Fewer than two usable traces: no velocity at this frequency.
        }
        out.push_back(pv);
    }
    return out;
}

}  // namespace vspq

/*
 * Turns traces into arrival spectra with matching noise spectra, and picks from them the band of
 * frequencies where the signal stands clear. arrival_spectra fixes the frequency grid, fills an
 * ArrivalSpectra trace by trace, then completes its noise rows across the traces.
 * remove_gauge_length edits such an object in place, and choose_band reads one and returns limits
 * that lie on its bins. Signal is held as complex amplitude but noise as energy, both row by row
 * with nbins() values per trace, so a factor on the signal must go squared onto the noise.
 */
#include "vspq/spectra.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fft/fft.h"

namespace vspq {

// The half-sample offset keeps the end values above 0: a taper of 2 gives about 0.15 and 0.85.
// Limiting the taper to n / 2 stops the two ends from overlapping, and n <= 0 gives an empty
// window.
std::vector<double> tukey(int n, int taper) {
    std::vector<double> w(static_cast<std::size_t>(std::max(n, 0)), 1.0);
    taper = std::min(taper, n / 2);
    for (int k = 0; k < taper; ++k) {
        const double v = 0.5 - 0.5 * std::cos(std::numbers::pi * (k + 0.5) / taper);
        w[static_cast<std::size_t>(k)] = v;
        w[static_cast<std::size_t>(n - 1 - k)] = v;
    }
    return w;
}

FrequencyGrid frequency_grid(int window_samples, double dt) {
    const double widest = 1.0 / (window_samples * dt);
    double df = std::pow(10.0, std::floor(std::log10(widest)));
    // The larger step is tried first, and when neither fits the power of ten stands. A window of
    // 300 samples at 1 ms allows 3.33 Hz: 5 is too wide, 2 fits, and nfft becomes 500. The
    // tolerance admits a step equal to the limit despite rounding.
    for (double m : {5.0, 2.0})
        if (df * m <= widest * (1.0 + 1e-9)) {
            df *= m;
            break;
        }
    FrequencyGrid g;
    g.nfft = std::max(window_samples, static_cast<int>(std::lround(1.0 / (df * dt))));
    // Taken again from the whole-numbered nfft, so that b * df is the frequency bin b really has.
    g.df = 1.0 / (g.nfft * dt);
    return g;
}

ArrivalSpectra arrival_spectra(const TraceSource& trace, int ns, double dt, std::span<const int> start,
                               int window_samples, int taper) {
    ArrivalSpectra s;
    s.grid = frequency_grid(window_samples, dt);
    s.window_samples = window_samples;
    s.start.assign(start.begin(), start.end());
    const std::size_t ntr = start.size();
    const std::size_t nb = static_cast<std::size_t>(s.nbins());
    s.signal.assign(ntr * nb, {0.0, 0.0});
    s.noise.assign(ntr * nb, 0.0);
    fft::RealFft fft(s.grid.nfft);
    const std::vector<double> w = tukey(window_samples, taper);
    double wsum = 0.0, wlin = 0.0;
    for (double v : w) {
        wsum += v * v;
        wlin += v;
    }
    s.noise_bandwidth_bins = s.grid.nfft * wsum / (wlin * wlin);
    std::vector<double> segment(static_cast<std::size_t>(window_samples));
    std::vector<std::complex<double>> bins(nb);
    std::vector<char> measured(ntr, 0);
    // A period of the dominant frequency (two tapers) tells the noise's
    // level; a long window must not leave every trace without a measure.
    const int least = std::min(std::max(window_samples / 4, 8), std::max(2 * taper, 8));
    for (std::size_t i = 0; i < ntr; ++i) {
        const double* x = trace(i).data();
        const int s0 = start[i];
        for (int k = 0; k < window_samples; ++k) {
            const int j = s0 + k;
            segment[static_cast<std::size_t>(k)] =
                (j >= 0 && j < ns) ? x[j] * w[static_cast<std::size_t>(k)] : 0.0;
        }
        // This must come before the noise is cut, which reuses segment; both cuts must be done
        // before the next trace(i) call, which may replace the samples behind x.
        fft.forward(segment, std::span<std::complex<double>>(s.signal).subspan(i * nb, nb));
        // Noise: the samples before the window, tapered the same way over
        // their own length.
        const int nn = std::min(window_samples, std::max(s0, 0));
        if (nn < least) continue;
        // The taper shrinks with the noise length: 20 samples of a 200-sample window become 10
        // when only 100 samples precede it.
        const int nt =
            std::max(1, static_cast<int>(std::lround(static_cast<double>(taper) * nn / window_samples)));
        double nsum = 0.0;
        for (int k = 0; k < nn; ++k) {
            const int h = std::min(k, nn - 1 - k);
            const double v = h < nt ? 0.5 - 0.5 * std::cos(std::numbers::pi * (h + 0.5) / nt) : 1.0;
            segment[static_cast<std::size_t>(k)] = x[s0 - nn + k] * v;
            nsum += v * v;
        }
        fft.forward(std::span<const double>(segment).first(static_cast<std::size_t>(nn)), bins);
        // For steady noise the expected energy goes with the sum of the squared weights, so wsum /
        // nsum raises a short noise window to what the arrival window would collect.
        for (std::size_t b = 0; b < nb; ++b) s.noise[i * nb + b] = std::norm(bins[b]) * wsum / nsum;
        measured[i] = 1;
    }
    // Each trace's noise smoothed over 5 bins: a single window's energy
    // spectrum scatters by its own size from bin to bin.
    std::vector<double> row(nb);
    for (std::size_t i = 0; i < ntr; ++i) {
        if (!measured[i]) continue;
        double* v = s.noise.data() + i * nb;
        // The averages read this copy because v is overwritten as b advances. At the edges fewer
        // bins count: bin 0 averages bins 0 to 2.
        std::copy(v, v + nb, row.begin());
        for (std::size_t b = 0; b < nb; ++b) {
            const std::size_t lo = b >= 2 ? b - 2 : 0, hi = std::min(nb - 1, b + 2);
            double sum = 0.0;
            for (std::size_t k = lo; k <= hi; ++k) sum += row[k];
            v[b] = sum / static_cast<double>(hi - lo + 1);
        }
    }
    // Traces without room before their window: the median of the others.
    std::vector<double> column;
    for (std::size_t b = 0; b < nb; ++b) {
        column.clear();
        for (std::size_t i = 0; i < ntr; ++i)
            if (measured[i]) column.push_back(s.noise[i * nb + b]);
        if (column.empty()) continue;
        // Done after the smoothing, so the borrowed values are smoothed ones. An even count takes
        // the upper of the two middle values.
        std::nth_element(column.begin(), column.begin() + static_cast<long>(column.size() / 2), column.end());
        const double median = column[column.size() / 2];
        for (std::size_t i = 0; i < ntr; ++i)
            if (!measured[i]) s.noise[i * nb + b] = median;
    }
    return s;
}

double gauge_response(double f, double gauge, double cosine, double velocity) {
    const double x = std::numbers::pi * f * gauge * cosine / velocity;
    return x == 0.0 ? 1.0 : std::sin(x) / x;
}

double gauge_limit(double gauge, std::span<const double> cosine, double velocity) {
    double largest = 0.0;
    for (double c : cosine) largest = std::max(largest, c);
    // A 10 m gauge at 3000 m/s along the fibre gives about 191 Hz. The floor on the cosine keeps
    // the limit finite when no cosine is positive.
    return kGaugeReach * velocity / (std::numbers::pi * gauge * std::max(largest, 1e-6));
}

void remove_gauge_length(ArrivalSpectra& s, std::span<const double> cosine, double gauge, double velocity) {
    const std::size_t nb = static_cast<std::size_t>(s.nbins());
    for (std::size_t i = 0; i < s.start.size(); ++i)
        for (std::size_t b = 0; b < nb; ++b) {
            const double g = gauge_response(static_cast<double>(b) * s.grid.df, gauge, cosine[i], velocity);
            // Written as a negation so that a NaN response is skipped along with small and
            // negative ones.
            if (!(g > 0.05)) continue;
            s.signal[i * nb + b] /= g;
            // A response of 0.5 doubles the amplitude and quadruples both energies. The division
            // is in place, so a second call would apply it again.
            s.noise[i * nb + b] /= g * g;
        }
}

Band choose_band(const ArrivalSpectra& s, double snr, double floor) {
    const std::size_t nb = static_cast<std::size_t>(s.nbins());
    const std::size_t ntr = s.start.size();
    std::vector<double> mean(nb, 0.0), ratio(nb, 0.0), column(ntr);
    for (std::size_t b = 0; b < nb; ++b) {
        for (std::size_t i = 0; i < ntr; ++i) {
            const double e = std::norm(s.signal[i * nb + b]);
            mean[b] += e / static_cast<double>(ntr);
            const double n = s.noise[i * nb + b];
            // Zero noise makes any signal infinitely clear, while a cell with neither counts as
            // failing instead of giving 0 / 0.
            column[i] = n > 0.0 ? e / n : (e > 0.0 ? HUGE_VAL : 0.0);
        }
        // The lower quartile: three traces in four clear of the noise, so
        // that the band's frequencies reach the whole window, its weak deep
        // end included.
        std::nth_element(column.begin(), column.begin() + static_cast<long>(ntr / 4), column.end());
        // With 8 traces this is the third smallest ratio, so at least six traces reach it.
        ratio[b] = ntr > 0 ? column[ntr / 4] : 0.0;
    }
    Band band;
    // The search starts at bin 1, so the mean level at 0 Hz cannot become the peak.
    std::size_t peak = 1;
    for (std::size_t b = 1; b < nb; ++b)
        if (mean[b] > mean[peak]) peak = b;
    if (nb < 2 || !(mean[peak] > 0.0)) return band;
    const auto ok = [&](std::size_t b) { return ratio[b] >= snr && mean[b] >= floor * mean[peak]; };
    if (!ok(peak)) return band;
    // The band grows only through adjoining bins: with bins 3 to 7 and 9 passing and the peak at
    // 5, it ends at 7.
    std::size_t lo = peak, hi = peak;
    while (lo > 1 && ok(lo - 1)) --lo;
    while (hi + 1 < nb && ok(hi + 1)) ++hi;
    band.fmin = static_cast<double>(lo) * s.grid.df;
    band.fmax = static_cast<double>(hi) * s.grid.df;
    return band;
}

}  // namespace vspq

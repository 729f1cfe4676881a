#include "synthvsp/synthvsp_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synthvsp/synthvsp_error.h"

namespace synthvsp {
namespace {

using std::numbers::pi;
// Largest FFT length: keeps one gather's buffers to a few tens of megabytes.
constexpr int kMaxFft = 1 << 22;

}  // namespace

bool Medium::lossy() const { return q > 0.0 && std::isfinite(q); }

double phase_velocity(double f, const Medium& m) {
    if (!m.lossy()) return m.c0;
    const double g = std::atan(1.0 / m.q) / pi;
    return m.c0 * std::pow(f / m.f0, g);
}

double band_weight(double f, const Band& b) {
    if (f < b.flo1 || f > b.fhi2) return 0.0;
    if (f < b.flo2) return 0.5 - 0.5 * std::cos(pi * (f - b.flo1) / (b.flo2 - b.flo1));
    if (f <= b.fhi1) return 1.0;
    return 0.5 + 0.5 * std::cos(pi * (f - b.fhi1) / (b.fhi2 - b.fhi1));
}

std::vector<float> table_frequencies(double fmin, double fmax, double delf) {
    const float lo = static_cast<float>(fmin);
    const float hi = static_cast<float>(fmax);
    const float step = static_cast<float>(delf);
    const float count = (hi - lo) / step + 1.0f;
    std::vector<float> f;
    if (!(count >= 1.0f)) return f;
    const int n = static_cast<int>(count);
    f.reserve(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k) f.push_back(static_cast<float>(k - 1) * step + lo);
    return f;
}

// ------------------------------------------------------------------ noise

Noise::Noise(std::uint64_t seed, std::uint64_t stream) : state_(seed) {
    // Each stream starts at its own point of the seed's sequence, mixed so
    // that neighbouring trace numbers give unrelated sequences.
    state_ ^= stream * 0xd1342543de82ef95ULL;
    (void)next_u64();
}

// Output: the next splitmix64 number: state += 0x9e3779b97f4a7c15, then the
//         state mixed by three xor-shift-multiply steps.
std::uint64_t Noise::next_u64() {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Output: ((next_u64 >> 11) + 1) 2^-53, uniform in (0, 1] (never 0, so its
//         logarithm is finite).
double Noise::uniform() { return static_cast<double>((next_u64() >> 11) + 1) * 0x1.0p-53; }

// Output: Box-Muller: with u1, u2 uniform, radius sqrt(-2 ln u1) gives
//         radius cos(2 pi u2) now and radius sin(2 pi u2) on the next call.
double Noise::gaussian() {
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    const double u1 = uniform();
    const double u2 = uniform();
    const double radius = std::sqrt(-2.0 * std::log(u1));
    spare_ = radius * std::sin(2.0 * pi * u2);
    has_spare_ = true;
    return radius * std::cos(2.0 * pi * u2);
}

void add_noise(std::span<double> x, double level, std::uint64_t seed, std::uint64_t stream) {
    if (!(level > 0.0)) return;
    double sum = 0.0;
    for (const double v : x) sum += v * v;
    const double sigma = level * std::sqrt(sum / static_cast<double>(x.size()));
    Noise noise(seed, stream);
    for (double& v : x) v += sigma * noise.gaussian();
}

// ------------------------------------------------------------ synthesizer

Synthesizer::Synthesizer(int ns, double dt, const Medium& medium, const Band& band, double t0,
                         double max_distance)
    : ns_(ns), t0_(t0) {
    const bool lossy = medium.lossy();
    inv_q_ = lossy ? 1.0 / medium.q : 0.0;
    // The slowest frequency of the band is its lowest (velocity grows with
    // frequency); its arrival and the wavelet tails must stay clear of the
    // samples kept once the periodic FFT output wraps around.
    const double slowest = lossy ? phase_velocity(band.flo1, medium) : medium.c0;
    const double latest = (t0_ + max_distance / slowest) / dt;
    const double need = std::max(4.0 * ns, latest + 3.0 * ns);
    n_ = 1;
    while (n_ < need && n_ < kMaxFft) n_ *= 2;
    if (n_ < need)
        throw UsageError("--depths: the latest arrival (" + fmt_g(latest * dt) +
                         " s) is too late for the trace length to be built");

    const int nf = n_ / 2 + 1;
    const double df = 1.0 / (n_ * dt);
    freq_.resize(static_cast<std::size_t>(nf));
    weight_.resize(static_cast<std::size_t>(nf));
    slowness_.resize(static_cast<std::size_t>(nf));
    double zero_lag = 0.0;  // N times the lossless wavelet at time 0
    for (int k = 0; k < nf; ++k) {
        const double f = k * df;
        const double w = band_weight(f, band);
        freq_[static_cast<std::size_t>(k)] = f;
        weight_[static_cast<std::size_t>(k)] = w;
        slowness_[static_cast<std::size_t>(k)] = f > 0.0 ? 1.0 / phase_velocity(f, medium) : 1.0 / medium.c0;
        zero_lag += (k == 0 || k == n_ / 2) ? w : 2.0 * w;
        if (w > 0.0) {
            if (kmax_ < kmin_) kmin_ = k;
            kmax_ = k;
        }
    }
    scale_ = zero_lag > 0.0 ? 1.0 / zero_lag : 0.0;

    fft_ = std::make_unique<fft::RealFft>(n_);
}

Synthesizer::~Synthesizer() = default;

void Synthesizer::trace(double r, std::span<double> out) {
    const std::span<std::complex<double>> bins = fft_->spectrum();
    std::fill(bins.begin(), bins.end(), std::complex<double>(0.0, 0.0));
    const double* f = freq_.data();
    const double* w = weight_.data();
    const double* p = slowness_.data();
    for (int k = kmin_; k <= kmax_; ++k) {
        if (w[k] == 0.0) continue;
        if (f[k] == 0.0) {
            // Zero frequency: no phase, no loss (f t and f t / Q vanish).
            bins[k] = {w[k], 0.0};
            continue;
        }
        // t = r / c(f); amplitude W exp(-pi f t / Q); phase 2 pi f (t0 + t).
        const double t = r * p[k];
        const double a = w[k] * std::exp(-pi * f[k] * t * inv_q_);
        const double phase = 2.0 * pi * f[k] * (t0_ + t);
        bins[k] = {a * std::cos(phase), -a * std::sin(phase)};
    }
    fft_->inverse_in_place();
    double* y = out.data();
    const double* x = fft_->samples().data();
    for (int i = 0; i < ns_; ++i) y[i] = x[i] * scale_;
}

}  // namespace synthvsp

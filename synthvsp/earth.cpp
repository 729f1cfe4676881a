#include "synthvsp/earth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "synthvsp/synthvsp_error.h"

namespace synthvsp {
namespace {

using std::numbers::pi;
using cplx = std::complex<double>;

// Largest FFT length, as for the constant-Q synthesiser.
constexpr int kMaxFft = 1 << 22;
// Each receiver effect draws from its own stream of the seed, so that
// switching one effect on leaves the others' numbers as they were.
constexpr std::uint64_t kGainSalt = 0x6a09e667f3bcc908ULL;
constexpr std::uint64_t kStaticSalt = 0xbb67ae8584caa73bULL;
constexpr std::uint64_t kNoiseSalt = 0x3c6ef372fe94f82bULL;
// Wavelet weights below this (of a peak of 1) are left out of the traces.
constexpr double kNegligible = 1e-13;

// Input:  material; f Hz (> 0).
// Output: the dimensionless modulus m(omega) = M(omega) / M_ref:
//             lossless        1
//             constant Q      (f / f0)^(2 gamma) exp(i pi gamma)      [(i omega / omega0)^(2 gamma)]
//             linear solid    1 + a sum_l i omega tau_l / (1 + i omega tau_l)
cplx modulus(const Material& m, double f) {
    switch (m.kind) {
        case Material::Kind::lossless: return {1.0, 0.0};
        case Material::Kind::constant_q: return std::polar(std::pow(f / m.f0, 2.0 * m.gamma), pi * m.gamma);
        case Material::Kind::linear_solid: {
            const double omega = 2.0 * pi * f;
            cplx sum = 0.0;
            for (const double tau : m.tau) {
                const cplx iwt(0.0, omega * tau);
                sum += iwt / (1.0 + iwt);
            }
            return 1.0 + m.strength * sum;
        }
    }
    return {1.0, 0.0};
}

// Input:  material with its relaxation times; strength a; flo <= fhi Hz.
// Output: the mean of 1/Q(f) = Im m / Re m over f in [flo, fhi]:
//             (1 / (fhi - flo)) integral 1/Q(f) f d(ln f),
//         by Simpson's rule in ln f (1024 intervals: the Debye peaks are
//         smooth on that scale); 1/Q(flo) when flo = fhi.
double mean_inverse_q(Material m, double strength, double flo, double fhi) {
    m.strength = strength;
    if (!(fhi > flo)) return inverse_q(m, flo);
    constexpr int kIntervals = 1024;
    const double u0 = std::log(flo), du = (std::log(fhi) - u0) / kIntervals;
    double sum = 0.0;
    for (int j = 0; j <= kIntervals; ++j) {
        const double f = j == kIntervals ? fhi : std::exp(u0 + j * du);
        const double w = (j == 0 || j == kIntervals) ? 1.0 : (j % 2 == 1 ? 4.0 : 2.0);
        sum += w * inverse_q(m, f) * f;
    }
    return sum * du / 3.0 / (fhi - flo);
}

// Input:  model; [a, b] a depth interval (a <= b); scale; s per layer.
// Output: s[i] += scale times the length of [a, b] inside layer i.
void add_overlaps(const Model& model, double a, double b, double scale, std::span<double> s) {
    const std::size_t n = model.layers.size();
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double lo = i == 0 ? -inf : model.layers[i].top;
        const double hi = i + 1 < n ? model.layers[i + 1].top : inf;
        const double overlap = std::min(b, hi) - std::max(a, lo);
        if (overlap > 0.0) s[i] += scale * overlap;
    }
}

// Input:  model; s path per layer; f Hz (> 0).
// Output: sum_i s_i Re k_i(f) / omega.
double path_time(const Model& model, std::span<const double> s, double f) {
    const double omega = 2.0 * pi * f;
    double t = 0.0;
    for (std::size_t i = 0; i < model.layers.size(); ++i)
        if (s[i] != 0.0) t += s[i] * wavenumber(model.layers[i].material, f).real() / omega;
    return t;
}

// Input:  x.
// Output: sin(x) / x, 1 at 0.
double sinc(double x) { return std::fabs(x) < 1e-8 ? 1.0 : std::sin(x) / x; }

// Input:  wavelet.
// Output: a frequency below which the wavelet's weight is under 1e-3 of its
//         peak (or which is the band's start): the slowest part of the
//         arrival that matters, for sizing the FFT.
double lowest_frequency(const Wavelet& w) {
    switch (w.kind) {
        case Wavelet::Kind::band:
            // 1/2 - 1/2 cos(pi x) = 1e-3 at x = arccos(1 - 2e-3) / pi.
            return w.band.flo1 + (w.band.flo2 - w.band.flo1) * std::acos(1.0 - 2e-3) / pi;
        case Wavelet::Kind::ricker:
            // x e^(1 - x) = 1e-3, x = (f/fp)^2, x about 3.68e-4.
            return w.peak * std::sqrt(3.68e-4);
        case Wavelet::Kind::vibroseis: return 0.5 * w.sweep_low;
    }
    return 0.0;
}

}  // namespace

// ------------------------------------------------------------ materials

Material lossless(double c0) {
    Material m;
    m.kind = Material::Kind::lossless;
    m.c0 = c0;
    m.v_ref = c0;
    return m;
}

Material constant_q(double c0, double f0, double q) {
    Material m = lossless(c0);
    m.f0 = f0;
    if (!(q > 0.0) || !std::isfinite(q)) return m;
    m.kind = Material::Kind::constant_q;
    m.q = q;
    m.gamma = std::atan(1.0 / q) / pi;
    // Re(1 / sqrt(m(omega0))) = cos(pi gamma / 2); c(f0) = v_ref / that = c0.
    m.v_ref = c0 * std::cos(pi * m.gamma / 2.0);
    return m;
}

Material linear_solid(double c0, double f0, double q, double flo, double fhi, int mechanisms) {
    Material m = lossless(c0);
    m.f0 = f0;
    if (!(q > 0.0) || !std::isfinite(q)) return m;
    if (!(flo > 0.0) || !(fhi >= flo) || mechanisms < 1)
        throw std::domain_error("need 0 < flo <= fhi and at least one mechanism");
    m.kind = Material::Kind::linear_solid;
    m.q = q;
    m.tau.resize(static_cast<std::size_t>(mechanisms));
    for (int l = 0; l < mechanisms; ++l) {
        // f_l = flo (fhi / flo)^(l / (N - 1)); sqrt(flo fhi) for N = 1.
        const double x = mechanisms == 1 ? 0.5 : static_cast<double>(l) / (mechanisms - 1);
        const double fl = flo * std::pow(fhi / flo, x);
        m.tau[static_cast<std::size_t>(l)] = 1.0 / (2.0 * pi * fl);
    }
    const double target = 1.0 / q;
    double lo = 0.0, hi = 1.0;
    while (mean_inverse_q(m, hi, flo, fhi) < target) {
        hi *= 2.0;
        if (hi > 1e12)
            throw std::domain_error("a mean Q of " + fmt_g(q) + " is beyond what " +
                                    std::to_string(mechanisms) + " mechanisms over " + fmt_g(flo) + ".." +
                                    fmt_g(fhi) + " Hz can reach");
    }
    for (int it = 0; it < 200 && hi - lo > 1e-15 * hi; ++it) {
        const double mid = 0.5 * (lo + hi);
        (mean_inverse_q(m, mid, flo, fhi) < target ? lo : hi) = mid;
    }
    m.strength = 0.5 * (lo + hi);
    // c(f0) = v_ref / Re(1 / sqrt(m(omega0))) = c0.
    m.v_ref = c0 * (1.0 / std::sqrt(modulus(m, f0))).real();
    return m;
}

cplx wavenumber(const Material& m, double f) {
    if (!(f > 0.0)) return {0.0, 0.0};
    const double omega = 2.0 * pi * f;
    switch (m.kind) {
        case Material::Kind::lossless: return {omega / m.c0, 0.0};
        case Material::Kind::constant_q:
            // omega / (v_ref sqrt(m)) = (omega / v_ref) (f / f0)^-gamma exp(-i pi gamma / 2).
            return std::polar(omega / m.v_ref * std::pow(f / m.f0, -m.gamma), -pi * m.gamma / 2.0);
        case Material::Kind::linear_solid: return omega / (m.v_ref * std::sqrt(modulus(m, f)));
    }
    return {omega / m.c0, 0.0};
}

double phase_velocity(const Material& m, double f) {
    if (!(f > 0.0)) return m.kind == Material::Kind::constant_q ? 0.0 : m.v_ref;
    return 2.0 * pi * f / wavenumber(m, f).real();
}

double inverse_q(const Material& m, double f) {
    switch (m.kind) {
        case Material::Kind::lossless: return 0.0;
        case Material::Kind::constant_q: return std::tan(pi * m.gamma);
        case Material::Kind::linear_solid: {
            const cplx mod = modulus(m, f);
            return mod.imag() / mod.real();
        }
    }
    return 0.0;
}

// ------------------------------------------------------------ the model

void check_model(const Model& model) {
    if (model.layers.empty()) throw std::invalid_argument("the model has no layer");
    if (model.layers.front().top != 0.0)
        throw std::invalid_argument("the first layer's top is " + fmt_g(model.layers.front().top) +
                                    ", not 0 (the surface)");
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const Layer& l = model.layers[i];
        if (!std::isfinite(l.top))
            throw std::invalid_argument("layer " + std::to_string(i + 1) + ": top is not finite");
        if (i > 0 && !(l.top > model.layers[i - 1].top))
            throw std::invalid_argument("layer " + std::to_string(i + 1) + ": top " + fmt_g(l.top) +
                                        " is not below the top " + fmt_g(model.layers[i - 1].top) +
                                        " of the layer above");
        if (!(l.material.c0 > 0.0) || !std::isfinite(l.material.c0))
            throw std::invalid_argument("layer " + std::to_string(i + 1) + ": velocity " +
                                        fmt_g(l.material.c0) + " is not above 0");
    }
    if (!std::isfinite(model.reflector.coefficient) || !std::isfinite(model.reflector.depth))
        throw std::invalid_argument("the reflector's depth and coefficient must be finite");
}

std::size_t layer_at(const Model& model, double depth) {
    std::size_t i = 0;
    while (i + 1 < model.layers.size() && depth >= model.layers[i + 1].top) ++i;
    return i;
}

double direct_paths(const Model& model, const Position& p, std::span<double> s) {
    std::fill(s.begin(), s.end(), 0.0);
    const double dz = p.depth - p.source_depth;
    const double r = std::hypot(p.offset, dz);
    if (dz == 0.0) {
        s[layer_at(model, p.depth)] = r;
        return r;
    }
    add_overlaps(model, std::min(p.depth, p.source_depth), std::max(p.depth, p.source_depth),
                 r / std::fabs(dz), s);
    return r;
}

double reflected_paths(const Model& model, const Position& p, std::span<double> s) {
    std::fill(s.begin(), s.end(), 0.0);
    const double zr = model.reflector.depth;
    const double vertical = (zr - p.source_depth) + (zr - p.depth);
    const double length = std::hypot(p.offset, vertical);
    if (!(vertical > 0.0)) {
        s[layer_at(model, p.depth)] = length;
        return length;
    }
    add_overlaps(model, p.source_depth, zr, length / vertical, s);
    add_overlaps(model, p.depth, zr, length / vertical, s);
    return length;
}

double travel_time(const Model& model, const Position& p, double f) {
    std::vector<double> s(model.layers.size());
    (void)direct_paths(model, p, s);
    return path_time(model, s, f);
}

double reflection_time(const Model& model, const Position& p, double f) {
    std::vector<double> s(model.layers.size());
    (void)reflected_paths(model, p, s);
    return path_time(model, s, f);
}

double end_to_end_velocity(const Model& model, const Position& a, const Position& b, double f) {
    std::vector<double> s(model.layers.size());
    const double ra = direct_paths(model, a, s);
    const double ta = path_time(model, s, f);
    const double rb = direct_paths(model, b, s);
    const double tb = path_time(model, s, f);
    return (rb - ra) / (tb - ta);
}

double window_inverse_q(const Model& model, const Position& a, const Position& b, double fmin, double fmax) {
    const std::size_t nl = model.layers.size();
    std::vector<double> sa(nl), sb(nl);
    (void)direct_paths(model, a, sa);
    (void)direct_paths(model, b, sb);
    // 1/Q of the path at f: each layer weighted by its share of t_b - t_a.
    const auto path_inverse_q = [&](double f) {
        const double omega = 2.0 * pi * f;
        double num = 0.0, den = 0.0;
        for (std::size_t i = 0; i < nl; ++i) {
            const Material& m = model.layers[i].material;
            const double dt = (sb[i] - sa[i]) * wavenumber(m, f).real() / omega;
            num += dt * inverse_q(m, f);
            den += dt;
        }
        return num / den;
    };
    if (!(fmax > fmin)) return path_inverse_q(fmin);
    constexpr int kIntervals = 256;
    const double h = (fmax - fmin) / kIntervals;
    double sum = 0.0;
    for (int j = 0; j <= kIntervals; ++j) {
        const double w = (j == 0 || j == kIntervals) ? 1.0 : (j % 2 == 1 ? 4.0 : 2.0);
        sum += w * path_inverse_q(j == kIntervals ? fmax : fmin + j * h);
    }
    return sum * h / 3.0 / (fmax - fmin);
}

// ------------------------------------------------------------- wavelets

double ricker_weight(double f, double fp) {
    const double x = (f / fp) * (f / fp);
    return x * std::exp(1.0 - x);
}

double sweep_taper(double sweep_length) { return std::min(0.1, sweep_length / 10.0); }

std::vector<double> klauder_spectrum(double f1, double f2, double T, double dt, int n) {
    fft::RealFft fft(n);
    const std::span<double> x = fft.samples();
    std::fill(x.begin(), x.end(), 0.0);
    const double taper = sweep_taper(T);
    for (int j = 0; j < n; ++j) {
        const double t = j * dt;
        if (!(t < T)) break;
        // Instantaneous frequency f1 + (f2 - f1) t / T.
        const double phase = 2.0 * pi * (f1 * t + (f2 - f1) * t * t / (2.0 * T));
        double a = 1.0;
        if (t < taper) a = 0.5 - 0.5 * std::cos(pi * t / taper);
        if (T - t < taper) a = std::min(a, 0.5 - 0.5 * std::cos(pi * (T - t) / taper));
        x[static_cast<std::size_t>(j)] = a * std::sin(phase);
    }
    fft.forward_in_place();
    std::vector<double> w(static_cast<std::size_t>(fft.bins()));
    double peak = 0.0;
    for (std::size_t k = 0; k < w.size(); ++k) {
        w[k] = std::norm(fft.spectrum()[k]);
        peak = std::max(peak, w[k]);
    }
    if (peak > 0.0)
        for (double& v : w) v /= peak;
    return w;
}

std::pair<double, double> wavelet_band(const Wavelet& w) {
    switch (w.kind) {
        case Wavelet::Kind::band:
            if (w.band.flo2 < w.band.fhi1) return {w.band.flo2, w.band.fhi1};
            return {w.band.flo1, w.band.fhi2};
        case Wavelet::Kind::ricker: {
            // x e^(1 - x) = 1/2, x = (f / fp)^2: one root below 1, one above,
            // each found by bisection (the function rises to 1 at x = 1, then falls).
            const auto root = [](double lo, double hi, bool rising) {
                for (int it = 0; it < 200; ++it) {
                    const double mid = 0.5 * (lo + hi);
                    const bool above = mid * std::exp(1.0 - mid) > 0.5;
                    ((above == rising) ? hi : lo) = mid;
                }
                return 0.5 * (lo + hi);
            };
            return {w.peak * std::sqrt(root(0.0, 1.0, true)), w.peak * std::sqrt(root(1.0, 10.0, false))};
        }
        case Wavelet::Kind::vibroseis: return {w.sweep_low, w.sweep_high};
    }
    return {0.0, 0.0};
}

// ---------------------------------------------------- receiver effects

double receiver_gain(std::uint64_t seed, std::uint64_t trace, double sigma) {
    if (!(sigma > 0.0)) return 1.0;
    Noise n(seed ^ kGainSalt, trace);
    return std::exp(sigma * n.gaussian());
}

double receiver_static(std::uint64_t seed, std::uint64_t trace, double rms) {
    if (!(rms > 0.0)) return 0.0;
    Noise n(seed ^ kStaticSalt, trace);
    return rms * n.gaussian();
}

// ---------------------------------------------------------- synthesiser

EarthSynthesizer::EarthSynthesizer(const Model& model, const Wavelet& wavelet, const Effects& effects, int ns,
                                   double dt, double t0, std::span<const Position> receivers)
    : model_(model), fx_(effects), ns_(ns), dt_(dt), t0_(t0) {
    check_model(model_);
    const std::size_t nl = model_.layers.size();
    s_.resize(nl);
    sr_.resize(nl);
    const bool reflected = model_.reflector.coefficient != 0.0;

    // Sizing: velocities grow with frequency, so the lowest frequency that
    // matters arrives last; its arrival plus the largest static (and a
    // Klauder wavelet's half-length) must stay clear of the kept samples
    // once the periodic FFT output wraps around.
    if (!receivers.empty()) {
        const double r = direct_paths(model_, receivers.front(), s_);
        if (r > 0.0) r_ref_ = r;
    }
    // (A band from 0 Hz: the travel times at a millionth of a hertz, those
    // of a lossless or linear-solid medium at zero frequency.)
    const double flow = std::max(lowest_frequency(wavelet), 1e-6);
    double latest = 0.0;
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        (void)direct_paths(model_, receivers[i], s_);
        double t = path_time(model_, s_, flow);
        if (reflected) {
            (void)reflected_paths(model_, receivers[i], s_);
            t = std::max(t, path_time(model_, s_, flow));
        }
        latest = std::max(latest, t + std::fabs(receiver_static(fx_.seed, i + 1, fx_.static_rms)));
    }
    latest += t0_;
    double need = std::max(4.0 * ns_, latest / dt_ + 3.0 * ns_);
    if (wavelet.kind == Wavelet::Kind::vibroseis) need += std::ceil(wavelet.sweep_length / dt_) + 1.0;
    n_ = 1;
    while (n_ < need && n_ < kMaxFft) n_ *= 2;
    if (n_ < need)
        throw std::length_error("the latest arrival (" + fmt_g(latest) +
                                " s) and the wavelet are too long for the trace length to be built");

    const int nf = n_ / 2 + 1;
    const double df = 1.0 / (n_ * dt_);
    if (wavelet.kind == Wavelet::Kind::vibroseis) {
        weight_ = klauder_spectrum(wavelet.sweep_low, wavelet.sweep_high, wavelet.sweep_length, dt_, n_);
    } else {
        weight_.resize(static_cast<std::size_t>(nf));
        for (int k = 0; k < nf; ++k)
            weight_[static_cast<std::size_t>(k)] = wavelet.kind == Wavelet::Kind::ricker
                                                       ? ricker_weight(k * df, wavelet.peak)
                                                       : band_weight(k * df, wavelet.band);
    }
    double zero_lag = 0.0;  // N times the undelayed lossless wavelet at time 0
    for (int k = 0; k < nf; ++k) {
        double& w = weight_[static_cast<std::size_t>(k)];
        if (w < kNegligible) w = 0.0;
        zero_lag += (k == 0 || k == n_ / 2) ? w : 2.0 * w;
        if (w > 0.0) {
            if (kmax_ < kmin_) kmin_ = k;
            kmax_ = k;
        }
    }
    scale_ = zero_lag > 0.0 ? 1.0 / zero_lag : 0.0;

    const std::size_t nb = kmax_ >= kmin_ ? static_cast<std::size_t>(kmax_ - kmin_ + 1) : 0;
    k_.resize(nl * nb);
    for (std::size_t i = 0; i < nl; ++i)
        for (std::size_t j = 0; j < nb; ++j)
            k_[i * nb + j] = wavenumber(model_.layers[i].material, (static_cast<double>(kmin_) + j) * df);

    if (fx_.noise_high > 0.0) {
        // Band-limited noise is filtered circularly over the ns samples, so
        // it is stationary along the trace: unit white noise filtered by H
        // has variance (1/ns) sum_k H_k^2 over the whole spectrum.
        noise_fft_ = std::make_unique<fft::RealFft>(ns_);
        const double w = 0.1 * (fx_.noise_high - fx_.noise_low);
        const Band band{fx_.noise_low, fx_.noise_low + w, fx_.noise_high - w, fx_.noise_high};
        const int nbins = noise_fft_->bins();
        noise_weight_.resize(static_cast<std::size_t>(nbins));
        double power = 0.0;
        for (int k = 0; k < nbins; ++k) {
            const double h = band_weight(k / (ns_ * dt_), band);
            noise_weight_[static_cast<std::size_t>(k)] = h;
            power += (k == 0 || 2 * k == ns_) ? h * h : 2.0 * h * h;
        }
        noise_gain_ = std::sqrt(power / ns_);
        if (!(noise_gain_ > 0.0))
            throw std::domain_error("the noise band holds no frequency of a " + std::to_string(ns_) +
                                    "-sample trace");
    } else {
        noise_gain_ = 1.0;
    }

    fft_ = std::make_unique<fft::RealFft>(n_);
}

EarthSynthesizer::~EarthSynthesizer() = default;

void EarthSynthesizer::trace(const Position& p, std::uint64_t trace, std::span<double> out) {
    const std::size_t nl = model_.layers.size();
    const std::size_t nb = kmax_ >= kmin_ ? static_cast<std::size_t>(kmax_ - kmin_ + 1) : 0;
    const double df = 1.0 / (n_ * dt_);

    const double r = direct_paths(model_, p, s_);
    const double cos_direct = r > 0.0 ? std::fabs(p.depth - p.source_depth) / r : 1.0;
    const double gain = receiver_gain(fx_.seed, trace, fx_.gain_sigma);
    const double tau = t0_ + receiver_static(fx_.seed, trace, fx_.static_rms);
    const double g_direct = gain * (fx_.spreading && r > 0.0 ? r_ref_ / r : 1.0);
    const bool reflected = model_.reflector.coefficient != 0.0;
    double g_reflected = 0.0, cos_reflected = 1.0;
    if (reflected) {
        const double length = reflected_paths(model_, p, sr_);
        const double vertical =
            (model_.reflector.depth - p.source_depth) + (model_.reflector.depth - p.depth);
        cos_reflected = length > 0.0 ? std::fabs(vertical) / length : 1.0;
        g_reflected =
            gain * model_.reflector.coefficient * (fx_.spreading && length > 0.0 ? r_ref_ / length : 1.0);
    }
    const std::size_t channel = layer_at(model_, p.depth);
    const cplx* kc = k_.data() + channel * nb;

    // Strain rate of a plane P wave along a vertical fibre, relative to its
    // displacement U: i omega (-i k cos^2(theta)) U = omega k cos^2(theta) U,
    // the same for up- and downgoing waves; averaged over the gauge length G
    // it is further multiplied by sinc(k_z G / 2), k_z = Re k cos(theta).
    const auto fibre = [&](double omega, cplx k, double cos_theta) {
        return omega * k * (cos_theta * cos_theta) * sinc(0.5 * k.real() * fx_.gauge_length * cos_theta);
    };

    const std::span<cplx> bins = fft_->spectrum();
    std::fill(bins.begin(), bins.end(), cplx(0.0, 0.0));
    for (int k = kmin_; k <= kmax_; ++k) {
        const double w = weight_[static_cast<std::size_t>(k)];
        if (w == 0.0) continue;
        const std::size_t j = static_cast<std::size_t>(k - kmin_);
        const double omega = 2.0 * pi * k * df;
        // exp(-i phi) exp(-i omega tau), phi = sum_i s_i k_i:
        // amplitude exp(Im phi), phase -(Re phi + omega tau).
        cplx phi = 0.0;
        for (std::size_t i = 0; i < nl; ++i)
            if (s_[i] != 0.0) phi += s_[i] * k_[i * nb + j];
        cplx value = g_direct * std::exp(phi.imag()) * std::polar(1.0, -(phi.real() + omega * tau));
        if (fx_.fibre) value *= fibre(omega, kc[j], cos_direct);
        if (reflected) {
            cplx psi = 0.0;
            for (std::size_t i = 0; i < nl; ++i)
                if (sr_[i] != 0.0) psi += sr_[i] * k_[i * nb + j];
            cplx up = g_reflected * std::exp(psi.imag()) * std::polar(1.0, -(psi.real() + omega * tau));
            if (fx_.fibre) up *= fibre(omega, kc[j], cos_reflected);
            value += up;
        }
        bins[static_cast<std::size_t>(k)] = w * value;
    }
    // Bins 0 and n/2 of a real signal are real.
    bins[0] = bins[0].real();
    bins[static_cast<std::size_t>(n_ / 2)] = bins[static_cast<std::size_t>(n_ / 2)].real();
    fft_->inverse_in_place();
    const double* x = fft_->samples().data();
    double* y = out.data();
    for (int i = 0; i < ns_; ++i) y[i] = x[i] * scale_;
}

void EarthSynthesizer::add_noise(std::uint64_t trace, double rms, std::span<double> out) {
    if (!(rms > 0.0)) return;
    Noise noise(fx_.seed ^ kNoiseSalt, trace);
    double* y = out.data();
    if (!noise_fft_) {
        for (int i = 0; i < ns_; ++i) y[i] += rms * noise.gaussian();
        return;
    }
    double* x = noise_fft_->samples().data();
    for (int i = 0; i < ns_; ++i) x[i] = noise.gaussian();
    noise_fft_->forward_in_place();
    const std::span<cplx> bins = noise_fft_->spectrum();
    for (std::size_t k = 0; k < bins.size(); ++k) bins[k] *= noise_weight_[k];
    noise_fft_->inverse_in_place();
    // The inverse is unnormalised: divide by ns.
    const double scale = rms / (noise_gain_ * ns_);
    for (int i = 0; i < ns_; ++i) y[i] += scale * x[i];
}

}  // namespace synthvsp

// The earth model of synthvsp: horizontally layered media with exact complex
// wavenumbers (lossless, constant-Q, or a standard linear solid), straight
// rays in a vertical well, an optional flat reflector, several wavelets,
// receiver effects (spreading, gains, statics, noise) and fibre (DAS)
// strain-rate channels. Pure physics in double precision: no files, no
// command line. Alongside the traces, it gives the truths a test of a
// dispersion or attenuation measurement compares with: phase travel times,
// end-to-end phase velocities and the path's travel-time-weighted 1/Q.
//
// Sign convention: a spectrum X(f) = sum x(t) exp(-i omega t); a delay t
// multiplies it by exp(-i omega t), a path s by exp(-i k s) with Im k < 0, so
// the amplitude decays as exp(Im(k) s).
//
// What it leaves out, on purpose: rays are straight (no refraction at the
// layer boundaries) and cross the boundaries without transmission loss, so
// that the only change of amplitude and phase along a path is the media's own
// and the truths stay simple sums over layers.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "fft/fft.h"
#include "synthvsp/synthvsp_model.h"

namespace synthvsp {

// One medium. Made by lossless, constant_q or linear_solid; its fields are
// the parameters those derive.
struct Material {
    enum class Kind { lossless, constant_q, linear_solid };
    Kind kind = Kind::lossless;
    double c0 = 2000.0;       // phase velocity at f0, m/s
    double f0 = 100.0;        // reference frequency, Hz
    double q = 0.0;           // Q (mean Q over the band for a linear solid); 0: lossless
    double gamma = 0.0;       // constant Q: arctan(1 / Q) / pi
    double strength = 0.0;    // linear solid: relaxation strength a of every mechanism
    std::vector<double> tau;  // linear solid: relaxation times 1 / (2 pi f_l), s
    double v_ref = 2000.0;    // velocity scale: V(omega) = v_ref sqrt(m(omega))
};

// Input:  c0 m/s (> 0).
// Output: a medium without loss or dispersion: k = omega / c0.
Material lossless(double c0);

// Input:  c0 m/s (> 0), f0 Hz (> 0), q (<= 0 or infinite: lossless).
// Output: Kjartansson's constant-Q medium, modulus
//             m(omega) = (i omega / omega0)^(2 gamma),  gamma = arctan(1 / Q) / pi,
//         (so Im m / Re m = tan(pi gamma) = 1 / Q at every frequency), its
//         scale set so that the phase velocity at f0 is c0.
Material constant_q(double c0, double f0, double q);

// Input:  c0 m/s, f0 Hz as above; q the mean Q wanted (<= 0 or infinite:
//         lossless); flo <= fhi Hz (> 0) the band; mechanisms N >= 1.
// Output: a generalised Zener (standard linear) solid of N relaxation
//         mechanisms of one strength a, relaxation frequencies f_l
//         log-spaced over [flo, fhi] (the geometric centre when N = 1):
//             m(omega) = 1 + a sum_l i omega tau_l / (1 + i omega tau_l),  tau_l = 1 / (2 pi f_l),
//         a found by bisection so that the mean of 1/Q(f) = Im m / Re m over
//         f in [flo, fhi] is 1 / q; phase velocity c0 at f0.
// Notes:  1/Q(f) grows with a at every f, towards a limit the mechanisms set;
//         throws std::domain_error when 1/q is beyond that limit.
Material linear_solid(double c0, double f0, double q, double flo, double fhi, int mechanisms);

// Input:  a material; f Hz (>= 0).
// Output: the complex wavenumber k = omega / V(omega), V = v_ref sqrt(m(omega))
//         the complex velocity of the modulus; 0 at f = 0.
std::complex<double> wavenumber(const Material& m, double f);

// Input:  a material; f Hz (> 0).
// Output: the phase velocity omega / Re k.
double phase_velocity(const Material& m, double f);

// Input:  a material; f Hz (> 0).
// Output: 1 / Q(f) = Im m / Re m (0 when lossless).
double inverse_q(const Material& m, double f);

// A layer: its top, metres below the surface, and its medium. It reaches
// down to the next layer's top; the first (top 0) also holds anything above
// the surface, the last everything below.
struct Layer {
    double top;
    Material material;
};

// A flat reflector below every receiver and the source; coefficient 0: none.
struct Reflector {
    double depth = 0.0;        // m below the surface
    double coefficient = 0.0;  // amplitude ratio of the reflected to the incident wave
};

struct Model {
    std::vector<Layer> layers;  // tops increasing from 0
    Reflector reflector;
};

// Where a receiver sits: in a vertical well, the source `offset` metres away
// horizontally. Depths below the surface, metres.
struct Position {
    double offset;
    double source_depth;
    double depth;
};

// Input:  model.
// Output: none; throws std::invalid_argument saying what is wrong: no layer,
//         a first top other than 0, tops not increasing, a velocity not
//         above 0, a reflection coefficient that is not finite.
void check_model(const Model& model);

// Input:  model, p.
// Output: index of the layer holding depth p.depth (a depth on a boundary
//         belongs to the layer below it).
std::size_t layer_at(const Model& model, double depth);

// Input:  model; p; s (one entry per layer).
// Output: the straight direct ray's length r = hypot(offset, depth -
//         source_depth); s[i] = r times the fraction of the vertical interval
//         between source and receiver inside layer i (all of r in the
//         receiver's layer when the ray is horizontal).
double direct_paths(const Model& model, const Position& p, std::span<double> s);

// Input:  model (with a reflector); p; s (one entry per layer).
// Output: the mirror-image ray's length L = hypot(offset, (zR - zs) + (zR -
//         z)); s[i] = L times layer i's share of the vertical path zs -> zR
//         -> z (down and up).
double reflected_paths(const Model& model, const Position& p, std::span<double> s);

// Input:  model; p; f Hz (> 0).
// Output: the direct wave's phase travel time sum_i s_i Re k_i(f) / omega.
double travel_time(const Model& model, const Position& p, double f);

// Input:  model (with a reflector); p; f Hz (> 0).
// Output: the reflection's phase travel time along the mirror-image path.
double reflection_time(const Model& model, const Position& p, double f);

// Input:  model; receivers a and b at different distances; f Hz (> 0).
// Output: (r_b - r_a) / (t_b(f) - t_a(f)), the phase velocity a measurement
//         between the two direct arrivals sees.
double end_to_end_velocity(const Model& model, const Position& a, const Position& b, double f);

// Input:  model; receivers a and b at different distances; fmin <= fmax Hz (> 0).
// Output: the mean over f in [fmin, fmax] (Simpson, 256 intervals; the value
//         at fmin when they are equal) of the path's travel-time-weighted
//         1/Q:  sum_i dt_i(f) / Q_i(f) / sum_i dt_i(f),  dt_i = (s_i(b) -
//         s_i(a)) Re k_i(f) / omega, layer i's share of t_b - t_a.
double window_inverse_q(const Model& model, const Position& a, const Position& b, double fmin, double fmax);

// ------------------------------------------------------------- wavelets

// A zero-phase wavelet given by its real, non-negative amplitude spectrum.
struct Wavelet {
    enum class Kind { band, ricker, vibroseis };
    Kind kind = Kind::band;
    Band band;                  // band: the cosine-tapered trapezoid
    double peak = 0.0;          // ricker: peak frequency, Hz
    double sweep_low = 0.0;     // vibroseis: sweep start frequency, Hz
    double sweep_high = 0.0;    // vibroseis: sweep end frequency, Hz
    double sweep_length = 0.0;  // vibroseis: sweep length, s
};

// Input:  f Hz; fp the Ricker peak frequency.
// Output: W = (f/fp)^2 exp(1 - (f/fp)^2), 1 at f = fp.
double ricker_weight(double f, double fp);

// Input:  sweep_length T s.
// Output: the length of the sweep's cosine tapers: 0.1 s, or T / 10 if shorter.
double sweep_taper(double sweep_length);

// Input:  f1, f2 Hz, T s: a linear sweep; dt s; n the FFT length (n dt >= T).
// Output: the correlated (Klauder) wavelet's amplitude spectrum at bins
//         k / (n dt), k = 0..n/2: |S(f)|^2 / max |S|^2, S the FFT of the
//         sweep s(t) = taper(t) sin(2 pi (f1 t + (f2 - f1) t^2 / (2 T))),
//         t = j dt < T, taper a half-cosine rise over sweep_taper(T) at each end.
std::vector<double> klauder_spectrum(double f1, double f2, double T, double dt, int n);

// Input:  wavelet.
// Output: its nominal band, Hz: the flat part of a band (the whole band when
//         it has none), where a Ricker spectrum is at least 1/2, a sweep's
//         f1..f2.
std::pair<double, double> wavelet_band(const Wavelet& w);

// ---------------------------------------------------- receiver effects

// What happens at the receivers, and the fibre.
struct Effects {
    bool spreading = false;     // amplitude r_ref / r (r_ref: the first receiver's r)
    double gain_sigma = 0.0;    // receiver gain exp(sigma n), n standard normal
    double static_rms = 0.0;    // static time shift RMS, s (Gaussian)
    bool fibre = false;         // strain rate along a vertical fibre
    double gauge_length = 0.0;  // fibre gauge length, m; 0: a point
    double noise_low = 0.0;     // noise band, Hz; noise_high 0: white noise
    double noise_high = 0.0;
    std::uint64_t seed = 1;
};

// Input:  seed; trace number; sigma.
// Output: the trace's gain exp(sigma n), n the first normal number of its
//         gain stream (1 when sigma is 0).
double receiver_gain(std::uint64_t seed, std::uint64_t trace, double sigma);

// Input:  seed; trace number; rms s.
// Output: the trace's static shift rms n, n the first normal number of its
//         static stream (0 when rms is 0). A positive shift delays.
double receiver_static(std::uint64_t seed, std::uint64_t trace, double rms);

// Builds traces of the earth model for one sample count and interval: the
// FFT plans, the wavelet spectrum and every layer's wavenumbers at the FFT's
// bins are made once; a trace allocates nothing.
class EarthSynthesizer {
public:
    // Input:  model (checked); wavelet; effects; ns samples; dt s; t0 the
    //         source time, s; receivers of the gather (the first one's
    //         distance is spreading's r_ref; all set the FFT length).
    // Notes:  The FFT length is a power of two at least 4 ns, long enough
    //         that the latest arrival at the wavelet's lowest frequency (plus
    //         the largest static, plus a Klauder wavelet's length) does not
    //         wrap around into the samples kept. Throws std::length_error when
    //         that would exceed 2^22, std::domain_error when the noise band
    //         holds no frequency of an ns-sample trace.
    EarthSynthesizer(const Model& model, const Wavelet& wavelet, const Effects& effects, int ns, double dt,
                     double t0, std::span<const Position> receivers);
    ~EarthSynthesizer();
    EarthSynthesizer(const EarthSynthesizer&) = delete;
    EarthSynthesizer& operator=(const EarthSynthesizer&) = delete;

    // Input:  p the receiver; trace its number (from 1: the gain and static
    //         streams).
    // Output: out[0..ns-1], the noise-free trace: the inverse FFT of
    //             W(f) [g_d D(f) exp(-i sum_i s_i k_i) + g_r R E(f) exp(-i sum_i s'_i k_i)] exp(-i omega (t0
    //             + tau)),
    //         s, s' the direct and mirror-image paths, g the gain times
    //         r_ref / r (or / L) with spreading, tau the static; D = E = 1,
    //         or for the fibre  omega k_c cos^2(theta) sinc(pi f G cos(theta) / c_c(f)),
    //         k_c, c_c of the channel's layer and theta each wave's angle from
    //         the vertical; scaled so that the undelayed lossless wavelet
    //         (of a point receiver) peaks at 1.
    void trace(const Position& p, std::uint64_t trace, std::span<double> out);

    // Input:  trace number; rms wanted; out a trace.
    // Output: out += Gaussian noise of the trace's noise stream, band-limited
    //         (circularly, over the ns samples, with half-cosine edges of a
    //         tenth of the band inside noise_low..noise_high) when a band is
    //         set, scaled so that its expected RMS is `rms`.
    void add_noise(std::uint64_t trace, double rms, std::span<double> out);

    int fft_length() const { return n_; }
    double reference_distance() const { return r_ref_; }
    // The wavelet's amplitude spectrum at the FFT's bins k / (n dt).
    std::span<const double> wavelet_spectrum() const { return weight_; }

private:
    Model model_;
    Effects fx_;
    int ns_;
    int n_;
    double dt_;
    double t0_;
    double r_ref_ = 1.0;
    double scale_ = 0.0;
    double noise_gain_ = 0.0;              // RMS of band-limited unit white noise
    int kmin_ = 0, kmax_ = -1;             // bins with a non-zero wavelet
    std::vector<double> weight_;           // wavelet spectrum per bin
    std::vector<std::complex<double>> k_;  // per layer, bins kmin..kmax
    std::vector<double> s_, sr_;           // path per layer, direct and reflected
    std::vector<double> noise_weight_;     // noise band weight per bin of the ns-point FFT
    std::unique_ptr<fft::RealFft> fft_;
    std::unique_ptr<fft::RealFft> noise_fft_;  // of ns samples, for band-limited noise
};

}  // namespace synthvsp

#include "tools/synthvsp_lib.h"

#include <fcntl.h>
#include <fftw3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <system_error>

#include "fields/fields.h"
#include "seg/seg.h"

namespace synthvsp {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Largest FFT length: keeps one gather's buffers to a few tens of megabytes.
constexpr int kMaxFft = 1 << 22;
constexpr int kMaxTraces = 100000;

// Input:  v.
// Output: v in printf's %g form, for messages and the table's comment line.
std::string fmt_g(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Input:  option name (for messages), text.
// Output: the number the whole text spells (optional leading '+').
// Notes:  Not-a-number and infinities are refused; so is trailing text.
double parse_real(const std::string& option, const std::string& text, bool allow_inf = false) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || std::isnan(v) ||
        (std::isinf(v) && !allow_inf))
        throw UsageError(option + ": '" + text + "' is not a number");
    return v;
}

// Input:  option name, text, accepted range lo..hi.
// Output: the whole number the text spells, within lo..hi.
long long parse_int(const std::string& option, const std::string& text, long long lo, long long hi) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size())
        throw UsageError(option + ": '" + text + "' is not a whole number");
    if (ec == std::errc::result_out_of_range || v < lo || v > hi)
        throw UsageError(option + ": " + text + " is outside " + std::to_string(lo) + ".." +
                         std::to_string(hi));
    return v;
}

// Input:  text of comma-separated items.
// Output: the items; an empty text gives none.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// Input:  option name, text of exactly `n` comma-separated numbers.
// Output: the numbers.
std::vector<double> parse_reals(const std::string& option, const std::string& text, std::size_t n) {
    const std::vector<std::string> items = split_list(text);
    if (items.size() != n)
        throw UsageError(option + ": '" + text + "' must be " + std::to_string(n) +
                         " comma-separated numbers");
    std::vector<double> v;
    for (const std::string& item : items) v.push_back(parse_real(option, item));
    return v;
}

// Input:  option name, comma-separated trace numbers (may be empty).
// Output: the numbers, each 1..kMaxTraces (checked against the trace count
//         once all options are known).
std::vector<int> parse_trace_list(const std::string& option, const std::string& text) {
    std::vector<int> v;
    for (const std::string& item : split_list(text))
        v.push_back(static_cast<int>(parse_int(option, item, 1, kMaxTraces)));
    return v;
}

// Input:  checked options.
// Output: none; throws UsageError naming the first option whose value cannot
//         be used (ranges, 16-bit header fields, band against Nyquist, trace
//         lists against the trace count, 32-bit geometry fields).
void check_options(const Options& o) {
    if (o.out.empty()) throw UsageError("--out: an output file name is required");
    if (o.count < 1 || o.count > kMaxTraces)
        throw UsageError("--depths: trace count " + std::to_string(o.count) + " is outside 1.." +
                         std::to_string(kMaxTraces));
    if (!std::isfinite(o.first_depth) || !std::isfinite(o.depth_step))
        throw UsageError("--depths: depths must be finite");
    if (o.ns < 2 || o.ns > seg::kMaxSamples)
        throw UsageError("--ns: " + std::to_string(o.ns) + " is outside 2..32767");
    if (!(o.dt > 0.0) || !std::isfinite(o.dt))
        throw UsageError("--dt: the sample interval must be above 0 s");
    const Interval iv = encode_interval(o.dt);
    if (!(o.c0 > 0.0) || !std::isfinite(o.c0)) throw UsageError("--c0: the velocity must be above 0");
    if (!(o.f0 > 0.0) || !std::isfinite(o.f0))
        throw UsageError("--f0: the reference frequency must be above 0 Hz");
    if (!(o.q >= 0.0)) throw UsageError("--q: Q must be positive, or 0 or inf for none");
    const bool lossy = o.q > 0.0 && std::isfinite(o.q);
    const Band& b = o.band;
    if (!(b.flo1 >= 0.0 && b.flo1 <= b.flo2 && b.flo2 <= b.fhi1 && b.fhi1 <= b.fhi2 && b.flo1 < b.fhi2))
        throw UsageError("--band: need 0 <= flo1 <= flo2 <= fhi1 <= fhi2 and flo1 < fhi2");
    // The interval is the single-precision one of the header: 0.05 s is held
    // as 0.0500000007, so a band ending at exactly 10 Hz must still pass.
    const double nyquist = 0.5 / static_cast<double>(iv.dt);
    if (b.fhi2 > nyquist * (1.0 + 1e-6))
        throw UsageError("--band: fhi2 " + fmt_g(b.fhi2) + " Hz is above the Nyquist frequency " +
                         fmt_g(nyquist) + " Hz");
    if (lossy && !(b.flo1 > 0.0))
        throw UsageError("--band: with a finite Q the band must start above 0 Hz (flo1 > 0)");
    if (!(o.t0 >= 0.0) || !std::isfinite(o.t0)) throw UsageError("--t0: the source time must be >= 0 s");
    if (!(o.noise >= 0.0) || !std::isfinite(o.noise))
        throw UsageError("--noise: the noise level must be >= 0");
    if (!(o.fmin > 0.0) || !(o.delf > 0.0) || !(o.fmax >= o.fmin) || !std::isfinite(o.fmax))
        throw UsageError("--freqs: need 0 < fmin <= fmax and delf > 0");
    if ((o.fmax - o.fmin) / o.delf > 1e6) throw UsageError("--freqs: more than a million frequencies");
    const auto check16 = [](long long v, const char* option, bool nonzero) {
        if (v < -32768 || v > 32767 || (nonzero && v == 0))
            throw UsageError(std::string(option) + ": " + std::to_string(v) +
                             (nonzero ? " must be a non-zero 16-bit value (-32768..32767)"
                                      : " does not fit the 16-bit header field (-32768..32767)"));
    };
    check16(o.elevation_scalar, "--elev-scalar", true);
    check16(o.coordinate_scalar, "--coord-scalar", true);
    check16(o.year, "--year", false);
    check16(o.day_of_year, "--day", false);
    if (o.label.size() > 4)
        throw UsageError("--label: '" + o.label + "' is longer than 4 characters");
    for (int t : o.dead)
        if (t < 1 || t > o.count)
            throw UsageError("--dead: trace " + std::to_string(t) + " is not in 1.." +
                             std::to_string(o.count));
    for (int t : o.reversed)
        if (t < 1 || t > o.count)
            throw UsageError("--reverse: trace " + std::to_string(t) + " is not in 1.." +
                             std::to_string(o.count));
    if (table_path(o) == std::filesystem::path(o.out))
        throw UsageError("--table: the table would replace the gather '" + o.out +
                         "'; name another file");
    (void)build_receivers(o);  // every geometry value must fit its field
}

}  // namespace

std::string help_text() {
    return "synthvsp: write a synthetic VSP gather with a known dispersive direct arrival\n"
           "\n"
           "usage: synthvsp --out FILE [options]\n"
           "\n"
           "The direct P arrival follows the constant-Q model (Kjartansson 1979): phase\n"
           "velocity c(f) = c0 (f/f0)^g, g = arctan(1/Q)/pi, amplitude decay\n"
           "exp(-pi f t/Q), t = r/c(f), r the straight source-receiver distance decoded\n"
           "from the written headers. The wavelet is zero phase with a cosine-tapered\n"
           "pass band; it peaks at t0 + r/c0 when Q is infinite.\n"
           "\n"
           "options (defaults in brackets):\n"
           "  --out FILE            gather to write (trace file, .seg) [required]\n"
           "  --table FILE          true phase velocity table [FILE of --out with\n"
           "                        extension .vel]\n"
           "  --freqs FMIN,FMAX,DELF  table frequencies, Hz, as dvel steps them [20,200,10]\n"
           "  --depths FIRST,STEP,COUNT  receiver depths below the surface and number\n"
           "                        of traces [100,10,48]\n"
           "  --offset X            source x minus well x; receivers at x = 0 [30]\n"
           "  --src-depth D         source depth below the surface [0]\n"
           "  --surface E           surface elevation [0]\n"
           "  --elev-scalar S       header scalar of elevations and depths; -100 stores\n"
           "                        centimetres [-100]\n"
           "  --coord-scalar S      header scalar of coordinates [-100]\n"
           "  --ns N                samples per trace, 2..32767 [2000]\n"
           "  --dt S                sample interval, seconds [0.0005]\n"
           "  --c0 V                phase velocity at f0, m/s [2000]\n"
           "  --f0 F                reference frequency, Hz [100]\n"
           "  --q Q                 quality factor; inf or 0: no dispersion, no loss [30]\n"
           "  --band F1,F2,F3,F4    pass band, Hz: 0 below F1, cosine rise to F2, flat\n"
           "                        to F3, cosine fall to 0 at F4 [10,20,200,300]\n"
           "  --t0 S                source time added to every arrival, s [0]\n"
           "  --noise L             Gaussian noise, RMS as a fraction of each trace's\n"
           "                        RMS [0]\n"
           "  --seed N              noise seed (same seed, same noise) [1]\n"
           "  --dead LIST           trace numbers written as zeros, e.g. 3,17 [none]\n"
           "  --reverse LIST        trace numbers written with reversed polarity [none]\n"
           "  --year Y              header year [2024]\n"
           "  --day D               header day of year [1]\n"
           "  --label TEXT          header label, up to 4 characters [SYNT]\n"
           "  -h, --help            show this text\n"
           "\n"
           "Geometry is rounded to the scaled integers the headers hold, and travel\n"
           "times use the geometry those integers decode to. The sample interval is\n"
           "likewise the one the header holds (microseconds, or milliseconds from\n"
           "32.768 ms). The table has a '#' comment line, then one line per frequency:\n"
           "frequency and phase velocity (%.4f %.4f).\n"
           "Exit status 0 on success, 1 with a message on standard error otherwise.\n";
}

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    using Handler = std::function<void(const std::string&, const std::string&)>;
    const auto real = [](double& dst) -> Handler {
        return [&dst](const std::string& n, const std::string& v) { dst = parse_real(n, v); };
    };
    const auto integer = [](int& dst, long long lo, long long hi) -> Handler {
        return [&dst, lo, hi](const std::string& n, const std::string& v) {
            dst = static_cast<int>(parse_int(n, v, lo, hi));
        };
    };
    const std::vector<std::pair<std::string, Handler>> handlers = {
        {"--out", [&](const std::string&, const std::string& v) { o.out = v; }},
        {"--table", [&](const std::string&, const std::string& v) { o.table = v; }},
        {"--freqs",
         [&](const std::string& n, const std::string& v) {
             const auto f = parse_reals(n, v, 3);
             o.fmin = f[0];
             o.fmax = f[1];
             o.delf = f[2];
         }},
        {"--depths",
         [&](const std::string& n, const std::string& v) {
             const std::vector<std::string> items = split_list(v);
             if (items.size() != 3)
                 throw UsageError(n + ": '" + v + "' must be FIRST,STEP,COUNT");
             o.first_depth = parse_real(n, items[0]);
             o.depth_step = parse_real(n, items[1]);
             o.count = static_cast<int>(parse_int(n, items[2], 1, kMaxTraces));
         }},
        {"--offset", real(o.offset)},
        {"--src-depth", real(o.source_depth)},
        {"--surface", real(o.surface)},
        {"--elev-scalar", integer(o.elevation_scalar, -32768, 32767)},
        {"--coord-scalar", integer(o.coordinate_scalar, -32768, 32767)},
        {"--ns", integer(o.ns, 2, seg::kMaxSamples)},
        {"--dt", real(o.dt)},
        {"--c0", real(o.c0)},
        {"--f0", real(o.f0)},
        {"--q",
         [&](const std::string& n, const std::string& v) {
             o.q = parse_real(n, v, true);
             if (o.q < 0.0) throw UsageError(n + ": Q must be positive, or 0 or inf for none");
         }},
        {"--band",
         [&](const std::string& n, const std::string& v) {
             const auto f = parse_reals(n, v, 4);
             o.band = Band{f[0], f[1], f[2], f[3]};
         }},
        {"--t0", real(o.t0)},
        {"--noise", real(o.noise)},
        {"--seed",
         [&](const std::string& n, const std::string& v) {
             std::uint64_t s = 0;
             const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
             if (v.empty() || ec != std::errc() || end != v.data() + v.size())
                 throw UsageError(n + ": '" + v + "' is not a whole number 0..2^64-1");
             o.seed = s;
         }},
        {"--dead", [&](const std::string& n, const std::string& v) { o.dead = parse_trace_list(n, v); }},
        {"--reverse",
         [&](const std::string& n, const std::string& v) { o.reversed = parse_trace_list(n, v); }},
        {"--year", integer(o.year, -32768, 32767)},
        {"--day", integer(o.day_of_year, -32768, 32767)},
        {"--label", [&](const std::string&, const std::string& v) { o.label = v; }},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return o;
        }
        std::string name = arg;
        std::string value;
        bool has_value = false;
        if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const auto h = std::find_if(handlers.begin(), handlers.end(),
                                    [&](const auto& p) { return p.first == name; });
        if (h == handlers.end()) throw UsageError(arg + ": unknown option");
        if (!has_value) {
            if (i + 1 >= args.size()) throw UsageError(name + ": a value is required");
            value = args[++i];
        }
        h->second(name, value);
    }
    check_options(o);
    return o;
}

std::int32_t encode_scaled(double value, int scalar, const char* option) {
    if (scalar == 0) throw UsageError(std::string(option) + ": a header scalar of 0 cannot be used");
    const double scaled = scalar < 0 ? value * -static_cast<double>(scalar) : value / scalar;
    const double r = std::nearbyint(scaled);
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        throw UsageError(std::string(option) + ": " + fmt_g(value) +
                         " does not fit the 32-bit header field with scalar " + std::to_string(scalar));
    return static_cast<std::int32_t>(r);
}

float decode_scaled(std::int32_t v, std::int16_t s) {
    const float a = static_cast<float>(s < 0 ? -static_cast<int>(s) : static_cast<int>(s));
    return s < 0 ? static_cast<float>(v) / a : a * static_cast<float>(v);
}

Interval encode_interval(double dt) {
    // Same single-precision rounding as segout, so the decoded interval is
    // exactly what any reader of the file sees.
    const float d = static_cast<float>(dt);
    const float x = 1000000.0f * d;
    Interval iv;
    float rounded = 0.0f;
    if (x < 32768.0f) {
        rounded = std::trunc(d * 1000000.0f + 0.5f);
        iv.unit = 1;
    } else {
        rounded = std::trunc(d * 1000.0f + 0.5f);
        iv.unit = 2;
    }
    if (!(rounded >= 1.0f && rounded <= 32767.0f))
        throw UsageError("--dt: " + fmt_g(dt) + " s does not fit the 16-bit interval field (" +
                         (iv.unit == 1 ? "microseconds" : "milliseconds") + ")");
    iv.value = static_cast<std::int16_t>(rounded);
    iv.dt = iv.unit > 1 ? static_cast<float>(iv.value) / 1000.0f : static_cast<float>(iv.value) / 1000000.0f;
    return iv;
}

std::vector<Receiver> build_receivers(const Options& opt) {
    const auto es = static_cast<std::int16_t>(opt.elevation_scalar);
    const auto cs = static_cast<std::int16_t>(opt.coordinate_scalar);
    std::vector<Receiver> rec;
    rec.reserve(static_cast<std::size_t>(opt.count));
    Receiver base;
    base.source_surface_elevation = encode_scaled(opt.surface, opt.elevation_scalar, "--surface");
    base.source_depth = encode_scaled(opt.source_depth, opt.elevation_scalar, "--src-depth");
    base.source_x = encode_scaled(opt.offset, opt.coordinate_scalar, "--offset");
    base.receiver_x = 0;
    const double srcelev = decode_scaled(base.source_surface_elevation, es);
    const double srcdep = decode_scaled(base.source_depth, es);
    const double h = static_cast<double>(decode_scaled(base.receiver_x, cs)) -
                     static_cast<double>(decode_scaled(base.source_x, cs));
    for (int i = 0; i < opt.count; ++i) {
        Receiver r = base;
        const double depth = opt.first_depth + i * opt.depth_step;
        r.receiver_elevation = encode_scaled(opt.surface - depth, opt.elevation_scalar, "--depths");
        const double recelev = decode_scaled(r.receiver_elevation, es);
        const double u = (recelev - srcelev) + srcdep;
        r.distance = std::sqrt(u * u + h * h);
        rec.push_back(r);
    }
    return rec;
}

double phase_velocity(double f, double c0, double f0, double q) {
    if (!(q > 0.0) || std::isinf(q)) return c0;
    const double g = std::atan(1.0 / q) / kPi;
    return c0 * std::pow(f / f0, g);
}

double band_weight(double f, const Band& b) {
    if (f < b.flo1 || f > b.fhi2) return 0.0;
    if (f < b.flo2) return 0.5 - 0.5 * std::cos(kPi * (f - b.flo1) / (b.flo2 - b.flo1));
    if (f <= b.fhi1) return 1.0;
    return 0.5 + 0.5 * std::cos(kPi * (f - b.fhi1) / (b.fhi2 - b.fhi1));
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

std::uint64_t Noise::next_u64() {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double Noise::uniform() { return static_cast<double>((next_u64() >> 11) + 1) * 0x1.0p-53; }

double Noise::gaussian() {
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    const double u1 = uniform();
    const double u2 = uniform();
    const double radius = std::sqrt(-2.0 * std::log(u1));
    spare_ = radius * std::sin(2.0 * kPi * u2);
    has_spare_ = true;
    return radius * std::cos(2.0 * kPi * u2);
}

// ------------------------------------------------------------ synthesizer

Synthesizer::Synthesizer(int ns, double dt, const Options& opt, double max_distance)
    : ns_(ns), dt_(dt), t0_(opt.t0) {
    const bool lossy = opt.q > 0.0 && std::isfinite(opt.q);
    inv_q_ = lossy ? 1.0 / opt.q : 0.0;
    // The slowest frequency of the band is its lowest (velocity grows with
    // frequency); its arrival and the wavelet tails must stay clear of the
    // samples kept once the periodic FFT output wraps around.
    const double slowest = lossy ? phase_velocity(opt.band.flo1, opt.c0, opt.f0, opt.q) : opt.c0;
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
        const double w = band_weight(f, opt.band);
        freq_[static_cast<std::size_t>(k)] = f;
        weight_[static_cast<std::size_t>(k)] = w;
        slowness_[static_cast<std::size_t>(k)] =
            f > 0.0 ? 1.0 / phase_velocity(f, opt.c0, opt.f0, opt.q) : 1.0 / opt.c0;
        zero_lag += (k == 0 || k == n_ / 2) ? w : 2.0 * w;
        if (w > 0.0) {
            if (kmax_ < kmin_) kmin_ = k;
            kmax_ = k;
        }
    }
    scale_ = zero_lag > 0.0 ? 1.0 / zero_lag : 0.0;

    time_ = fftw_alloc_real(static_cast<std::size_t>(n_));
    auto* bins = fftw_alloc_complex(static_cast<std::size_t>(nf));
    spectrum_ = bins;
    if (time_ != nullptr && bins != nullptr)
        plan_ = fftw_plan_dft_c2r_1d(n_, bins, time_, FFTW_ESTIMATE);
    if (plan_ == nullptr) {
        // The destructor does not run for a constructor that throws.
        fftw_free(time_);
        fftw_free(spectrum_);
        throw std::bad_alloc();
    }
}

Synthesizer::~Synthesizer() {
    if (plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    fftw_free(time_);
    fftw_free(spectrum_);
}

void Synthesizer::trace(double r, std::span<double> out) {
    auto* bins = static_cast<fftw_complex*>(spectrum_);
    const int nf = n_ / 2 + 1;
    std::fill(&bins[0][0], &bins[0][0] + 2 * static_cast<std::size_t>(nf), 0.0);
    const double* f = freq_.data();
    const double* w = weight_.data();
    const double* p = slowness_.data();
    for (int k = kmin_; k <= kmax_; ++k) {
        if (w[k] == 0.0) continue;
        if (f[k] == 0.0) {
            // Zero frequency: no phase, no loss (f t and f t / Q vanish).
            bins[k][0] = w[k];
            continue;
        }
        const double t = r * p[k];
        const double a = w[k] * std::exp(-kPi * f[k] * t * inv_q_);
        const double phase = 2.0 * kPi * f[k] * (t0_ + t);
        bins[k][0] = a * std::cos(phase);
        bins[k][1] = -a * std::sin(phase);
    }
    fftw_execute(static_cast<fftw_plan>(plan_));
    double* y = out.data();
    const double* x = time_;
    for (int i = 0; i < ns_; ++i) y[i] = x[i] * scale_;
}

// ------------------------------------------------------------ temporaries

namespace {

// Names of the temporaries of the run in progress, for the signal handler:
// the gather's and the table's, null when there is none. Each points at the
// text of a string that outlives its registration.
std::atomic<const char*> pending_files[2];
static_assert(std::atomic<const char*>::is_always_lock_free, "the signal handler reads these");

// Input:  sig  SIGINT or SIGTERM, installed with SA_RESETHAND.
// Output: none; removes the registered temporaries and raises `sig` again,
//         which, delivered once the handler returns, ends the program by the
//         default action. Only async-signal-safe calls.
void remove_pending_and_reraise(int sig) {
    for (std::atomic<const char*>& slot : pending_files)
        if (const char* name = slot.load()) ::unlink(name);
    ::raise(sig);
}

// Holds SIGINT and SIGTERM back for its lifetime, so that creating or
// renaming the temporaries is one step as far as an interrupt is concerned;
// a signal arriving meanwhile is delivered when the hold ends.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Input:  action  "create" or "write"; what  "gather file" or "table file";
//         name    its final name; reason  what went wrong.
// Output: the error "cannot ACTION WHAT 'NAME': REASON".
fields::IoError file_error(const char* action, const char* what, const std::string& name,
                           const std::string& reason) {
    return fields::IoError(std::string("cannot ") + action + " " + what + " '" + name + "': " + reason);
}

// Input:  name  a final file name; what  "gather file" or "table file".
// Output: none; throws fields::IoError naming the file when something other
//         than a regular file or a symbolic link has the name (a directory,
//         a device), or when the name cannot be looked up. An absent file is
//         fine.
void check_replaceable(const std::string& name, const char* what) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw file_error("write", what, name, std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw file_error("write", what, name, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        throw file_error("write", what, name, "not a regular file");
}

// Input:  name  a file name to be made.
// Output: 0 after creating `name` as a new empty file (permissions as the
//         umask gives them), else the errno value (EEXIST: the name is taken).
int create_new(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Input:  beside  a final file name; make  makes a new file under a given
//         name, returning 0 or an errno value as create_new does.
// Output: 0 with `name` the file made: ".synthvsp.PID.K" in the directory of
//         `beside`, K the first number whose name was free; else the errno
//         value of the failure.
int make_fresh(const std::string& beside, const std::function<int(const std::string&)>& make,
               std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(beside).parent_path();
    const std::string stem = ".synthvsp." + std::to_string(::getpid()) + ".";
    int err = EEXIST;
    for (int k = 0; k < 1000 && err == EEXIST; ++k) {
        name = (dir / (stem + std::to_string(k))).string();
        err = make(name);
    }
    return err;
}

// The temporaries of a run: the gather and the table written under fresh
// names beside their final names. Whatever is left of them is removed when
// the object goes, and by SIGINT or SIGTERM meanwhile.
class Temporaries {
public:
    // Input:  gather, table  the final names (checked by check_replaceable).
    // Notes:  Creates both temporaries, empty; throws fields::IoError naming
    //         the final file whose directory cannot take one.
    Temporaries(const std::string& gather, const std::string& table) : gather_(gather), table_(table) {
        const SignalsHeld held;
        if (const int err = make_fresh(gather, create_new, gather_temp_)) {
            gather_temp_.clear();
            throw file_error("create", "gather file", gather, std::strerror(err));
        }
        pending_files[0] = gather_temp_.c_str();
        if (const int err = make_fresh(table, create_new, table_temp_)) {
            table_temp_.clear();
            remove();
            throw file_error("create", "table file", table, std::strerror(err));
        }
        pending_files[1] = table_temp_.c_str();
    }
    ~Temporaries() {
        const SignalsHeld held;
        remove();
    }
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;

    const std::string& gather() const { return gather_temp_; }
    const std::string& table() const { return table_temp_; }

    // Renames both to their final names (replace_both); afterwards there is
    // nothing left to remove.
    void commit() {
        replace_both(gather_temp_, gather_, table_temp_, table_);
        const SignalsHeld held;
        pending_files[0] = nullptr;
        pending_files[1] = nullptr;
        gather_temp_.clear();
        table_temp_.clear();
    }

private:
    // Removes the temporaries still there. Signals must be held.
    void remove() {
        pending_files[0] = nullptr;
        pending_files[1] = nullptr;
        for (const std::string* name : {&gather_temp_, &table_temp_})
            if (!name->empty()) ::unlink(name->c_str());
    }

    std::string gather_, table_, gather_temp_, table_temp_;
};

}  // namespace

void remove_temporaries_on_signals() {
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_pending_and_reraise;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}

void replace_both(const std::string& gather_temp, const std::string& gather, const std::string& table_temp,
                  const std::string& table) {
    const SignalsHeld held;
    check_replaceable(gather, "gather file");

    // An earlier gather stays reachable under a second name until the table
    // has its name too: a hard link, or, where the file system has none, the
    // file itself moved aside (onto a fresh name reserved first, so that no
    // other file is replaced).
    std::string earlier;
    bool moved_aside = false;
    struct stat st {};
    if (::lstat(gather.c_str(), &st) == 0) {
        const auto link_to = [&](const std::string& name) {
            return ::link(gather.c_str(), name.c_str()) == 0 ? 0 : errno;
        };
        int err = make_fresh(gather, link_to, earlier);
        if (err != 0 && err != ENOENT) {
            err = make_fresh(gather, create_new, earlier);
            if (err == 0 && ::rename(gather.c_str(), earlier.c_str()) != 0) {
                err = errno;
                ::unlink(earlier.c_str());
            }
            moved_aside = err == 0;
        }
        if (err == ENOENT)
            earlier.clear();  // gone meanwhile: nothing to keep
        else if (err != 0)
            throw file_error("write", "gather file", gather,
                             std::string("the earlier file cannot be kept while it is replaced: ") +
                                 std::strerror(err));
    }

    const std::string kept_as = "; the earlier gather file '" + gather + "' is kept as '" + earlier + "'";
    if (::rename(gather_temp.c_str(), gather.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        // A second link goes; a file moved aside comes back.
        if (moved_aside) {
            if (::rename(earlier.c_str(), gather.c_str()) != 0) reason += kept_as;
        } else if (!earlier.empty()) {
            ::unlink(earlier.c_str());
        }
        throw file_error("write", "gather file", gather, reason);
    }
    if (::rename(table_temp.c_str(), table.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        // The gather name back as it was: the earlier file, or none.
        if (earlier.empty())
            ::unlink(gather.c_str());
        else if (::rename(earlier.c_str(), gather.c_str()) != 0)
            reason += kept_as;
        throw file_error("write", "table file", table, reason);
    }
    if (!earlier.empty()) ::unlink(earlier.c_str());
}

// ------------------------------------------------------------------ files

std::filesystem::path table_path(const Options& opt) {
    if (!opt.table.empty()) return opt.table;
    std::filesystem::path p = opt.out;
    p.replace_extension(".vel");
    return p;
}

std::string table_text(const Options& opt) {
    const bool lossy = opt.q > 0.0 && std::isfinite(opt.q);
    std::string text = "# synthvsp true phase velocity: c0 " + fmt_g(opt.c0) + " m/s at f0 " +
                       fmt_g(opt.f0) + " Hz, Q " + (lossy ? fmt_g(opt.q) : std::string("inf")) +
                       "; frequency (Hz), velocity (m/s)\n";
    for (float f : table_frequencies(opt.fmin, opt.fmax, opt.delf)) {
        char line[96];
        std::snprintf(line, sizeof line, "%.4f %.4f\n", static_cast<double>(f),
                      phase_velocity(f, opt.c0, opt.f0, opt.q));
        text += line;
    }
    return text;
}

void generate(const Options& opt) {
    check_options(opt);
    const Interval iv = encode_interval(opt.dt);
    const std::vector<Receiver> receivers = build_receivers(opt);
    double rmax = 0.0;
    for (const Receiver& r : receivers) rmax = std::max(rmax, r.distance);
    Synthesizer synth(opt.ns, static_cast<double>(iv.dt), opt, rmax);

    const std::string table = table_path(opt).string();
    check_replaceable(opt.out, "gather file");
    check_replaceable(table, "table file");
    Temporaries temps(opt.out, table);

    std::vector<char> dead(static_cast<std::size_t>(opt.count) + 1, 0);
    std::vector<char> reversed(static_cast<std::size_t>(opt.count) + 1, 0);
    for (int t : opt.dead) dead[static_cast<std::size_t>(t)] = 1;
    for (int t : opt.reversed) reversed[static_cast<std::size_t>(t)] = 1;

    char label[4] = {' ', ' ', ' ', ' '};
    std::copy(opt.label.begin(), opt.label.end(), label);

    std::vector<double> clean(static_cast<std::size_t>(opt.ns));
    std::vector<float> samples(static_cast<std::size_t>(opt.ns));
    // Closed (by its destructor, on failure too) before the temporaries go.
    seg::Channel channel(1);
    try {
        for (int i = 1; i <= opt.count; ++i) {
            const Receiver& rc = receivers[static_cast<std::size_t>(i - 1)];
            synth.trace(rc.distance, clean);
            double* x = clean.data();
            float* y = samples.data();
            const int ns = opt.ns;
            if (opt.noise > 0.0) {
                double sum = 0.0;
                for (int k = 0; k < ns; ++k) sum += x[k] * x[k];
                const double sigma = opt.noise * std::sqrt(sum / ns);
                Noise noise(opt.seed, static_cast<std::uint64_t>(i));
                for (int k = 0; k < ns; ++k) x[k] += sigma * noise.gaussian();
            }
            const double sign = dead[static_cast<std::size_t>(i)] ? 0.0
                                : reversed[static_cast<std::size_t>(i)] ? -1.0
                                                                        : 1.0;
            for (int k = 0; k < ns; ++k) y[k] = static_cast<float>(sign * x[k]) + 0.0f;

            seg::Header& h = seg::header;
            h.bytes.fill(0);
            h.set_i32(seg::offset::receiver_elevation, rc.receiver_elevation);
            h.set_i32(seg::offset::source_surface_elevation, rc.source_surface_elevation);
            h.set_i32(seg::offset::source_depth, rc.source_depth);
            h.set_i16(seg::offset::elevation_scalar, static_cast<std::int16_t>(opt.elevation_scalar));
            h.set_i16(seg::offset::coordinate_scalar, static_cast<std::int16_t>(opt.coordinate_scalar));
            h.set_i32(seg::offset::source_x, rc.source_x);
            h.set_i32(seg::offset::source_y, 0);
            h.set_i32(seg::offset::receiver_x, rc.receiver_x);
            h.set_i32(seg::offset::receiver_y, 0);
            h.set_i16(seg::offset::year, static_cast<std::int16_t>(opt.year));
            h.set_i16(seg::offset::day_of_year, static_cast<std::int16_t>(opt.day_of_year));
            std::copy(label, label + 4, h.bytes.begin() + seg::offset::label);
            seg::segout(channel, ns, samples, iv.dt, temps.gather(), i);
            if (h.sample_interval() != iv.value || h.interval_unit() != iv.unit)
                throw fields::IoError("internal error: interval fields differ from the decoded dt");
        }
    } catch (const fields::IoError& e) {
        // The trace writer names the temporary; the user knows the final name.
        throw fields::IoError("gather file '" + opt.out + "': " + e.what());
    }
    channel.close();

    {
        std::ofstream t(temps.table(), std::ios::binary | std::ios::trunc);
        if (!t) throw fields::IoError("cannot create table file '" + table + "'");
        t << table_text(opt);
        t.close();
        if (!t) throw fields::IoError("cannot write table file '" + table + "'");
    }
    temps.commit();
}

namespace {

// Input:  out  the program's standard output; err  its standard error;
//         text what to write to `out`.
// Output: true once `text` reached `out` (flushed); false after a message on
//         `err` when it could not be written.
bool put(std::ostream& out, std::ostream& err, const std::string& text) {
    errno = 0;
    out << text;
    out.flush();
    if (out) return true;
    const int e = errno;
    err << "synthvsp: cannot write standard output: " << (e != 0 ? std::strerror(e) : "write error") << "\n";
    return false;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const Options opt = parse_options(args);
        if (opt.help) return put(out, err, help_text()) ? 0 : 1;
        generate(opt);
        const Interval iv = encode_interval(opt.dt);
        std::ostringstream summary;
        summary << "synthvsp: wrote " << opt.count << " traces of " << opt.ns << " samples (dt "
                << fmt_g(iv.dt) << " s) to " << opt.out << "; true phase velocities in "
                << table_path(opt).string() << "\n";
        return put(out, err, summary.str()) ? 0 : 1;
    } catch (const UsageError& e) {
        err << "synthvsp: " << e.what() << "\n" << "Try 'synthvsp --help'.\n";
    } catch (const std::exception& e) {
        err << "synthvsp: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace synthvsp

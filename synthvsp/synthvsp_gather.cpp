#include "synthvsp/synthvsp_gather.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

#include "fields/fields.h"
#include "seg/seg.h"
#include "synthvsp/synthvsp_error.h"
#include "synthvsp/synthvsp_geometry.h"
#include "synthvsp/synthvsp_output.h"

namespace synthvsp {
namespace {

// Byte offsets (0-based) of the SEG-Y trace-header fields that tell the
// shots of a walkaway apart; int32 each. dvel reads none of them.
constexpr int kTraceInLine = 0;   // trace sequence number within line, bytes 1-4
constexpr int kFieldRecord = 8;   // field record number (FFID), bytes 9-12
constexpr int kFieldTrace = 12;   // trace number within the field record, bytes 13-16
constexpr int kSourcePoint = 16;  // energy source point number, bytes 17-20

// The smallest Q a gather is made for (0 and infinity, no loss, aside). An
// arrival keeps exp(-pi f t / Q) of its amplitude after f t cycles: at Q 0.5
// e^-2pi, about 1/500, a cycle; well below it a few cycles leave nothing
// single precision holds, and the gather is zeros.
constexpr double kMinQ = 0.5;

// Input:  o options; names of options ("--q", "--depths" ...).
// Output: those of `names` whose values differ from the defaults, each as
//         "--name VALUE" (a flag or a list by its name alone), joined by
//         ", ": the options a message about a computed gather blames.
std::string given_options(const Options& o, std::initializer_list<std::string_view> names) {
    const Options d;
    std::string text;
    for (const std::string_view name : names) {
        std::string item;
        const auto value = [&](double v, double dv) {
            if (v != dv) item = std::string(name) + " " + fmt_g(v);
        };
        if (name == "--t0") value(o.t0, d.t0);
        if (name == "--src-depth") value(o.source_depth, d.source_depth);
        if (name == "--offset") value(o.offset, d.offset);
        if (name == "--shot-spacing") value(o.shot_spacing, d.shot_spacing);
        if (name == "--c0") value(o.c0, d.c0);
        if (name == "--f0") value(o.f0, d.f0);
        if (name == "--q") value(o.q, d.q);
        if (name == "--noise") value(o.noise, d.noise);
        if (name == "--noise-peak") value(o.noise_peak, d.noise_peak);
        if (name == "--gains") value(o.gains, d.gains);
        if (name == "--statics") value(o.statics, d.statics);
        if (name == "--gauge-length") value(o.gauge_length, d.gauge_length);
        if (name == "--depths" &&
            (o.first_depth != d.first_depth || o.depth_step != d.depth_step || o.count != d.count))
            item = "--depths " + fmt_g(o.first_depth) + "," + fmt_g(o.depth_step) + "," +
                   std::to_string(o.count);
        if ((name == "--layers" && !o.layers.empty()) || (name == "--sls" && o.sls_mechanisms != 0) ||
            (name == "--spreading" && o.spreading))
            item = std::string(name);
        if (!item.empty()) text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Input:  blamed options (given_options, maybe empty); what is wrong.
// Output: the message: "BLAMED: WHAT", or WHAT alone.
std::string blame(const std::string& blamed, const std::string& what) {
    return blamed.empty() ? what : blamed + ": " + what;
}

// Input:  o options; n a trace (from 1) holding a sample that is not finite
//         in single precision.
// Output: the message, naming the options that scale the samples.
std::string nonfinite_message(const Options& o, int n) {
    return blame(
        given_options(o, {"--noise", "--noise-peak", "--gains", "--gauge-length", "--spreading"}),
        "trace " + std::to_string(n) + " holds samples beyond single precision (infinite or not a number)");
}

// Input:  opt options; shot from 0.
// Output: the source and receiver geometry they ask for in that shot.
Geometry geometry_of(const Options& opt, int shot) {
    return Geometry{opt.first_depth,        opt.depth_step,       opt.count,
                    shot_offset(opt, shot), opt.source_depth,     opt.surface,
                    opt.elevation_scalar,   opt.coordinate_scalar};
}

// Input:  opt options.
// Output: the receivers of every trace in file order: shot 1's, then shot
//         2's, ...
// Notes:  Throws UsageError as build_receivers does; a later shot's source
//         x that does not fit is named by --shot-spacing (the first shot's
//         by --offset).
std::vector<Receiver> receivers_of(const Options& opt) {
    std::vector<Receiver> all = build_receivers(geometry_of(opt, 0));
    all.reserve(static_cast<std::size_t>(opt.count) * static_cast<std::size_t>(opt.shots));
    for (int s = 1; s < opt.shots; ++s) {
        std::vector<Receiver> shot;
        try {
            shot = build_receivers(geometry_of(opt, s));
        } catch (const UsageError&) {
            // Only the source x differs from shot to shot.
            throw UsageError("--shot-spacing: shot " + std::to_string(s + 1) + "'s source x " +
                             fmt_g(shot_offset(opt, s)) +
                             " does not fit the 32-bit header field with scalar " +
                             std::to_string(opt.coordinate_scalar));
        }
        all.insert(all.end(), shot.begin(), shot.end());
    }
    return all;
}

// Input:  opt options.
// Output: the medium they ask for.
Medium medium_of(const Options& opt) { return Medium{opt.c0, opt.f0, opt.q}; }

// Input:  opt options.
// Output: the layers as given: --layers, or one of --c0 and --q.
std::vector<LayerSpec> layer_specs(const Options& opt) {
    if (!opt.layers.empty()) return opt.layers;
    return {LayerSpec{0.0, opt.c0, opt.q}};
}

// Input:  opt options.
// Output: the wavelet they ask for (the --band trapezoid for kind band).
Wavelet wavelet_of(const Options& opt) {
    Wavelet w = opt.wavelet;
    w.band = opt.band;
    return w;
}

// Input:  opt options.
// Output: the receiver effects they ask for.
Effects effects_of(const Options& opt) {
    Effects fx;
    fx.spreading = opt.spreading;
    fx.gain_sigma = opt.gains;
    fx.static_rms = opt.statics;
    fx.fibre = opt.fibre;
    fx.gauge_length = opt.gauge_length;
    fx.noise_low = opt.noise_low;
    fx.noise_high = opt.noise_high;
    fx.seed = opt.seed;
    return fx;
}

// Input:  o checked options; iv the interval.
// Output: none; throws UsageError naming the options that set the arrival
//         times when every direct arrival of the gather (of a shot, in a
//         walkaway: each shot is a gather to vspsurvey) comes after the last
//         sample: it would hold no arrival to measure. An arrival is taken at
//         its earliest: the phase at the Nyquist frequency (the fastest a
//         trace holds, velocity growing with frequency), the receiver's
//         static included.
void check_arrivals(const Options& o, const Interval& iv) {
    const double dt = static_cast<double>(iv.dt);
    const double nyquist = 0.5 / dt;
    const double end = (o.ns - 1) * dt;
    // The arrival time of each trace in the file, t0 aside.
    std::vector<double> arrival;
    if (uses_earth(o)) {
        const Model model = model_of(o);
        const std::vector<Position> where = positions_of(o);
        for (std::size_t n = 0; n < where.size(); ++n) {
            const auto receiver = static_cast<std::uint64_t>(n % static_cast<std::size_t>(o.count) + 1);
            arrival.push_back(travel_time(model, where[n], nyquist) +
                              receiver_static(o.seed, receiver, o.statics));
        }
    } else {
        const double c = phase_velocity(nyquist, medium_of(o));
        for (const Receiver& r : receivers_of(o)) arrival.push_back(r.distance / c);
    }
    const auto count = static_cast<std::size_t>(o.count);
    for (std::size_t shot = 0; shot * count < arrival.size(); ++shot) {
        const auto from = arrival.begin() + static_cast<std::ptrdiff_t>(shot * count);
        const auto earliest = std::min_element(from, from + static_cast<std::ptrdiff_t>(count));
        const double t = o.t0 + *earliest;
        if (!(t > end)) continue;
        const std::string trace_end = "--ns " + std::to_string(o.ns) + ", --dt " + fmt_g(o.dt);
        const std::string blamed =
            given_options(o, {"--t0", "--src-depth", "--depths", "--offset", "--shot-spacing", "--c0", "--f0",
                              "--q", "--layers", "--sls", "--statics"});
        const std::string what = "every arrival" +
                                 (o.shots > 1 ? " of shot " + std::to_string(shot + 1) : std::string()) +
                                 " falls after the trace end at " + fmt_g(end) + " s";
        throw UsageError(
            (blamed.empty() ? trace_end + ": " + what : blamed + ": " + what + " (" + trace_end + ")") +
            "; the earliest, at trace " + std::to_string(earliest - arrival.begin() + 1) + ", comes at " +
            fmt_g(t) + " s");
    }
}

// Input:  o options.
// Output: none; throws UsageError naming --shots or --first-ffid when the
//         shots do not fit: more traces in all than a file may have, a field
//         record number outside 1..2^31-1, or a table or truth file (which
//         compare the first and last receivers of one gather) asked of a
//         layered earth for several shots at different positions.
void check_shots(const Options& o) {
    if (o.shots < 1 || o.shots > kMaxTraces)
        throw UsageError("--shots: " + std::to_string(o.shots) + " is outside 1.." +
                         std::to_string(kMaxTraces));
    const long long total = static_cast<long long>(o.shots) * o.count;
    if (total > kMaxTraces)
        throw UsageError("--shots: " + std::to_string(o.shots) + " shots of " + std::to_string(o.count) +
                         " traces make " + std::to_string(total) + " traces, more than " +
                         std::to_string(kMaxTraces));
    const long long last = o.first_ffid + o.shots - 1;
    if (o.first_ffid < 1 || last > 2147483647LL)
        throw UsageError("--first-ffid: field record numbers " + std::to_string(o.first_ffid) + " to " +
                         std::to_string(last) + " do not fit 1..2147483647");
    if (!std::isfinite(o.shot_spacing)) throw UsageError("--shot-spacing: the spacing must be finite");
    const bool moving = o.shots > 1 && o.shot_spacing != 0.0;
    if (moving && !o.layers.empty())
        throw UsageError(
            "--shots: the --layers table holds the velocity between the first and last "
            "receivers of one shot, which differs from shot to shot; make one shot a run");
    if (moving && !o.truth.empty())
        throw UsageError(
            "--shots: the --truth file describes one shot's first and last receivers, which "
            "differ from shot to shot; make one shot a run");
}

// Input:  options of an earth run.
// Output: none; throws UsageError naming the first earth option whose value
//         cannot be used. nyquist Hz of the decoded interval.
void check_earth(const Options& o, double nyquist, const std::vector<Position>& where) {
    const auto finite = [](double v) { return std::isfinite(v); };
    for (std::size_t i = 0; i < o.layers.size(); ++i) {
        const LayerSpec& l = o.layers[i];
        const std::string which = "--layers: layer " + std::to_string(i + 1) + ": ";
        if (!finite(l.top)) throw UsageError(which + "the top must be finite");
        if (i == 0 && l.top != 0.0)
            throw UsageError(which + "the first top is " + fmt_g(l.top) + "; it must be 0 (the surface)");
        if (i > 0 && !(l.top > o.layers[i - 1].top))
            throw UsageError(which + "top " + fmt_g(l.top) + " is not below the top " +
                             fmt_g(o.layers[i - 1].top) + " above it (tops must increase)");
        if (!(l.c0 > 0.0) || !finite(l.c0))
            throw UsageError(which + "velocity " + fmt_g(l.c0) + " must be above 0");
        if (!(l.q >= 0.0)) throw UsageError(which + "Q must be positive, or 0 or inf for none");
        if (l.q > 0.0 && l.q < kMinQ)
            throw UsageError(which + "Q " + fmt_g(l.q) + " is below " + fmt_g(kMinQ) +
                             ", the smallest Q a gather is made for (0 or inf: no loss)");
    }
    if (o.sls_mechanisms != 0) {
        if (!(o.sls_low > 0.0) || !(o.sls_high >= o.sls_low) || !finite(o.sls_high))
            throw UsageError("--sls: need 0 < FLO <= FHI");
        if (o.sls_mechanisms < 1 || o.sls_mechanisms > 100)
            throw UsageError("--sls: the number of mechanisms must be 1..100");
    }
    if (o.reflection != 0.0 || o.reflector_depth != 0.0) {
        if (!finite(o.reflector_depth) || !finite(o.reflection) || std::fabs(o.reflection) > 1.0)
            throw UsageError("--reflection: need a finite depth and a coefficient in -1..1");
        double deepest = o.source_depth;
        for (const Position& p : where) deepest = std::max(deepest, p.depth);
        if (o.reflection != 0.0 && !(o.reflector_depth > deepest))
            throw UsageError("--reflection: the reflector at " + fmt_g(o.reflector_depth) +
                             " m must be below every receiver and the source (deepest " + fmt_g(deepest) +
                             " m)");
    }
    const Wavelet& w = o.wavelet;
    if (w.kind == Wavelet::Kind::ricker) {
        if (!(w.peak > 0.0) || !finite(w.peak))
            throw UsageError("--wavelet: the Ricker peak frequency must be above 0 Hz");
        if (4.0 * w.peak > nyquist * (1.0 + 1e-6))
            throw UsageError("--wavelet: the Ricker peak " + fmt_g(w.peak) +
                             " Hz must be at most a quarter of the Nyquist frequency " + fmt_g(nyquist) +
                             " Hz");
    }
    if (w.kind == Wavelet::Kind::vibroseis) {
        if (!(w.sweep_low > 0.0) || !(w.sweep_high > w.sweep_low) || !finite(w.sweep_high))
            throw UsageError("--wavelet: the sweep needs 0 < F1 < F2");
        if (w.sweep_high > nyquist * (1.0 + 1e-6))
            throw UsageError("--wavelet: the sweep's F2 " + fmt_g(w.sweep_high) +
                             " Hz is above the Nyquist frequency " + fmt_g(nyquist) + " Hz");
        if (!(w.sweep_length > 0.0) || !finite(w.sweep_length) || w.sweep_length > 100.0)
            throw UsageError("--wavelet: the sweep length must be above 0 s and at most 100 s");
    }
    if (!(o.noise_peak >= 0.0) || !finite(o.noise_peak))
        throw UsageError("--noise-peak: the noise level must be >= 0");
    if (o.noise_peak > 0.0 && o.noise > 0.0)
        throw UsageError("--noise-peak: give either --noise-peak or --noise, not both");
    if (o.noise_high != 0.0 || o.noise_low != 0.0) {
        if (!(o.noise_low >= 0.0) || !(o.noise_high > o.noise_low) || !finite(o.noise_high))
            throw UsageError("--noise-band: need 0 <= F1 < F2");
        if (o.noise_high > nyquist * (1.0 + 1e-6))
            throw UsageError("--noise-band: F2 " + fmt_g(o.noise_high) +
                             " Hz is above the Nyquist frequency " + fmt_g(nyquist) + " Hz");
        if (!(o.noise_peak > 0.0)) throw UsageError("--noise-band: needs --noise-peak above 0");
    }
    if (!(o.gains >= 0.0) || !finite(o.gains)) throw UsageError("--gains: SIGMA must be >= 0");
    if (!(o.statics >= 0.0) || !finite(o.statics)) throw UsageError("--statics: the RMS must be >= 0 s");
    if (!(o.gauge_length >= 0.0) || !finite(o.gauge_length))
        throw UsageError("--gauge-length: G must be >= 0 m");
    if (o.gauge_length > 0.0 && !o.fibre) throw UsageError("--gauge-length: needs --fibre");
    if (o.spreading)
        for (std::size_t i = 0; i < where.size(); ++i)
            if (std::hypot(where[i].offset, where[i].depth - where[i].source_depth) == 0.0)
                throw UsageError("--spreading: trace " + std::to_string(i + 1) + " is at the source (r = 0)");
    // A layered table and the truth file compare the first and last receivers.
    const bool two = where.size() >= 2 &&
                     std::hypot(where.front().offset, where.front().depth - where.front().source_depth) !=
                         std::hypot(where.back().offset, where.back().depth - where.back().source_depth);
    if (!o.layers.empty() && !two)
        throw UsageError("--layers: the table needs a first and a last receiver at different distances");
    if (!o.truth.empty() && !two)
        throw UsageError("--truth: needs a first and a last receiver at different distances");
    if (!o.truth.empty() && (o.truth == o.out || std::filesystem::path(o.truth) == table_path(o)))
        throw UsageError("--truth: '" + o.truth +
                         "' would replace the gather or the table; name another file");
}

// Input:  opt options; iv the interval; receivers of every trace
//         (receivers_of); make_trace(n, i, x) fills trace n (from 1, in the
//         file) of receiver i (from 1, in its shot) before --dead and
//         --reverse; table and truth texts (truth unused when opt.truth is
//         empty).
// Output: the gather, table and truth files written together. --dead and
//         --reverse name receivers, so they apply in every shot. With
//         opt.survey each header also carries the trace's number in the file
//         (bytes 1-4), its shot's field record number (bytes 9-12), the
//         receiver's channel (bytes 13-16) and the shot's number from 1 as
//         the energy source point (bytes 17-20).
void write_files(const Options& opt, const Interval& iv, const std::vector<Receiver>& receivers,
                 const std::function<void(int, int, std::span<double>)>& make_trace, const std::string& table,
                 const std::string& truth) {
    std::vector<char> dead(static_cast<std::size_t>(opt.count) + 1, 0);
    std::vector<char> reversed(static_cast<std::size_t>(opt.count) + 1, 0);
    for (int t : opt.dead) dead[static_cast<std::size_t>(t)] = 1;
    for (int t : opt.reversed) reversed[static_cast<std::size_t>(t)] = 1;

    char label[4] = {' ', ' ', ' ', ' '};
    std::copy(opt.label.begin(), opt.label.end(), label);

    std::vector<double> clean(static_cast<std::size_t>(opt.ns));
    std::vector<float> samples(static_cast<std::size_t>(opt.ns));
    const int total = static_cast<int>(receivers.size());
    const auto write_traces = [&](const std::string& temp) {
        seg::Channel channel(1);  // closed by its destructor on failure too
        seg::Header h;
        bool live = false;    // a trace not --dead
        bool signal = false;  // a sample of a live trace other than 0
        for (int n = 1; n <= total; ++n) {
            const int shot = (n - 1) / opt.count;  // from 0
            const int i = n - shot * opt.count;    // receiver, from 1
            const Receiver& rc = receivers[static_cast<std::size_t>(n - 1)];
            make_trace(n, i, clean);
            const double* x = clean.data();
            float* y = samples.data();
            const int ns = opt.ns;
            const double sign = dead[static_cast<std::size_t>(i)]       ? 0.0
                                : reversed[static_cast<std::size_t>(i)] ? -1.0
                                                                        : 1.0;
            if (sign == 0.0) {
                std::fill(samples.begin(), samples.end(), 0.0f);
            } else {
                for (int k = 0; k < ns; ++k) y[k] = static_cast<float>(sign * x[k]) + 0.0f;
                // Checked as made: a reader cannot use infinities or NaNs.
                live = true;
                for (int k = 0; k < ns; ++k) {
                    if (!std::isfinite(y[k])) throw GatherError(nonfinite_message(opt, n));
                    signal = signal || y[k] != 0.0f;
                }
            }

            h.bytes.fill(0);
            if (opt.survey) {
                h.set_i32(kTraceInLine, n);
                h.set_i32(kFieldRecord, static_cast<std::int32_t>(opt.first_ffid + shot));
                h.set_i32(kFieldTrace, i);
                h.set_i32(kSourcePoint, shot + 1);
            }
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
            seg::segout(channel, ns, samples, iv.dt, temp, n, h);
        }
        // Only zeros (--dead aside) is a gather with nothing to measure.
        if (live && !signal)
            throw GatherError(blame(
                given_options(opt, {"--q", "--layers", "--sls", "--depths", "--src-depth", "--offset",
                                    "--gains", "--gauge-length", "--spreading"}),
                "every live trace holds only zeros in single precision (the arrivals fade to nothing)"));
        channel.close();
        // The interval fields segout stored decode to the dt the traces were
        // made for.
        if (seg::inspect(temp).dt != iv.dt)
            throw std::logic_error("internal error: interval fields differ from the decoded dt");
    };
    write_outputs(opt.out, table_path(opt).string(), write_traces, table, opt.truth, truth);
}

// Input:  opt checked options of an earth run.
// Output: the gather, table and truth files: each trace the earth model's
//         noise-free trace, then --noise-peak noise (its RMS a fraction of
//         the largest absolute noise-free sample of the live traces, found
//         by a first pass over the gather) or --noise noise.
void generate_earth(const Options& opt) {
    const Interval iv = encode_interval(opt.dt);
    const std::vector<Receiver> receivers = receivers_of(opt);
    const std::vector<Position> where = positions_of(opt);
    const Model model = model_of(opt);
    std::unique_ptr<EarthSynthesizer> synth;
    try {
        synth = std::make_unique<EarthSynthesizer>(model, wavelet_of(opt), effects_of(opt), opt.ns,
                                                   static_cast<double>(iv.dt), opt.t0, where);
    } catch (const std::length_error& e) {
        throw UsageError(std::string("--depths: ") + e.what());
    } catch (const std::domain_error& e) {
        throw UsageError(std::string("--noise-band: ") + e.what());
    }
    std::vector<char> dead(static_cast<std::size_t>(opt.count) + 1, 0);
    for (int t : opt.dead) dead[static_cast<std::size_t>(t)] = 1;
    // A receiver's gain and static are its own, the same in every shot (the
    // receiver's stream); the noise differs from trace to trace (the trace's
    // number in the file). In a single gather both numbers are the same.
    const int total = static_cast<int>(where.size());
    double peak = 0.0;
    if (opt.noise_peak > 0.0) {
        std::vector<double> x(static_cast<std::size_t>(opt.ns));
        for (int n = 1; n <= total; ++n) {
            const int i = (n - 1) % opt.count + 1;
            if (dead[static_cast<std::size_t>(i)]) continue;
            synth->trace(where[static_cast<std::size_t>(n - 1)], static_cast<std::uint64_t>(i), x);
            for (const double v : x) peak = std::max(peak, std::fabs(v));
        }
    }
    const double noise_rms = opt.noise_peak * peak;
    const auto make_trace = [&](int n, int i, std::span<double> x) {
        const auto stream = static_cast<std::uint64_t>(n);
        synth->trace(where[static_cast<std::size_t>(n - 1)], static_cast<std::uint64_t>(i), x);
        synth->add_noise(stream, noise_rms, x);
        add_noise(x, opt.noise, opt.seed, stream);
    };
    write_files(opt, iv, receivers, make_trace, table_text(opt), opt.truth.empty() ? "" : truth_text(opt));
}

}  // namespace

bool uses_earth(const Options& o) {
    return o.earth || !o.layers.empty() || o.sls_mechanisms != 0 || o.reflection != 0.0 ||
           o.wavelet.kind != Wavelet::Kind::band || o.noise_peak != 0.0 || o.noise_high != 0.0 ||
           o.spreading || o.gains != 0.0 || o.statics != 0.0 || o.fibre || o.gauge_length != 0.0 ||
           !o.truth.empty();
}

Model model_of(const Options& o) {
    Model model;
    for (const LayerSpec& l : layer_specs(o)) {
        Material m = constant_q(l.c0, o.f0, l.q);
        if (o.sls_mechanisms > 0 && m.kind == Material::Kind::constant_q) {
            try {
                m = linear_solid(l.c0, o.f0, l.q, o.sls_low, o.sls_high, o.sls_mechanisms);
            } catch (const std::domain_error& e) {
                throw UsageError(std::string("--sls: ") + e.what());
            }
        }
        model.layers.push_back(Layer{l.top, m});
    }
    model.reflector = Reflector{o.reflector_depth, o.reflection};
    return model;
}

double shot_offset(const Options& o, int shot) { return o.offset + shot * o.shot_spacing; }

std::vector<Position> positions_of(const Options& o) {
    const std::vector<Receiver> receivers = receivers_of(o);
    const auto es = static_cast<std::int16_t>(o.elevation_scalar);
    const auto cs = static_cast<std::int16_t>(o.coordinate_scalar);
    std::vector<Position> where;
    where.reserve(receivers.size());
    for (const Receiver& r : receivers) {
        const double srcelev = decode_scaled(r.source_surface_elevation, es);
        const double recelev = decode_scaled(r.receiver_elevation, es);
        const double h = static_cast<double>(decode_scaled(r.receiver_x, cs)) -
                         static_cast<double>(decode_scaled(r.source_x, cs));
        where.push_back(Position{std::fabs(h), static_cast<double>(decode_scaled(r.source_depth, es)),
                                 srcelev - recelev});
    }
    return where;
}

std::string truth_text(const Options& o) {
    const Model model = model_of(o);
    const std::vector<Position> where = positions_of(o);
    const Position& a = where.front();
    const Position& b = where.back();
    const auto [lo, hi] = wavelet_band(wavelet_of(o));
    const auto num = [](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.12g", v);
        return std::string(buf);
    };
    std::string freqs, vels;
    for (float f : table_frequencies(o.fmin, o.fmax, o.delf)) {
        if (!freqs.empty()) {
            freqs += ", ";
            vels += ", ";
        }
        freqs += num(f);
        vels += num(end_to_end_velocity(model, a, b, f));
    }
    return "{\n"
           "  \"first_distance\": " +
           num(std::hypot(a.offset, a.depth - a.source_depth)) + ",\n" +
           "  \"last_distance\": " + num(std::hypot(b.offset, b.depth - b.source_depth)) + ",\n" +
           "  \"band\": [" + num(lo) + ", " + num(hi) + "],\n" +
           "  \"window_inverse_q\": " + num(window_inverse_q(model, a, b, lo, hi)) + ",\n" +
           "  \"frequencies\": [" + freqs + "],\n" + "  \"end_to_end_velocity\": [" + vels + "]\n" + "}\n";
}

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
    if (o.q > 0.0 && o.q < kMinQ)
        throw UsageError("--q: Q " + fmt_g(o.q) + " is below " + fmt_g(kMinQ) +
                         ", the smallest Q a gather is made for (0 or inf: no loss)");
    bool lossy = medium_of(o).lossy();
    if (uses_earth(o))
        for (const LayerSpec& l : layer_specs(o)) lossy = lossy || (l.q > 0.0 && std::isfinite(l.q));
    const Band& b = o.band;
    if (!(b.flo1 >= 0.0 && b.flo1 <= b.flo2 && b.flo2 <= b.fhi1 && b.fhi1 <= b.fhi2 && b.flo1 < b.fhi2))
        throw UsageError("--band: need 0 <= flo1 <= flo2 <= fhi1 <= fhi2 and flo1 < fhi2");
    // The interval is the single-precision one of the header: 0.05 s is held
    // as 0.0500000007, so a band ending at exactly 10 Hz must still pass.
    const double nyquist = 0.5 / static_cast<double>(iv.dt);
    // The band is the wavelet's only when no other wavelet is asked for.
    if (o.wavelet.kind == Wavelet::Kind::band && b.fhi2 > nyquist * (1.0 + 1e-6))
        throw UsageError("--band: fhi2 " + fmt_g(b.fhi2) + " Hz is above the Nyquist frequency " +
                         fmt_g(nyquist) + " Hz");
    if (lossy && !(b.flo1 > 0.0) && o.wavelet.kind == Wavelet::Kind::band)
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
    if (o.label.size() > 4) throw UsageError("--label: '" + o.label + "' is longer than 4 characters");
    for (int t : o.dead)
        if (t < 1 || t > o.count)
            throw UsageError("--dead: trace " + std::to_string(t) + " is not in 1.." +
                             std::to_string(o.count));
    for (int t : o.reversed)
        if (t < 1 || t > o.count)
            throw UsageError("--reverse: trace " + std::to_string(t) + " is not in 1.." +
                             std::to_string(o.count));
    if (table_path(o) == std::filesystem::path(o.out))
        throw UsageError("--table: the table would replace the gather '" + o.out + "'; name another file");
    check_shots(o);
    (void)receivers_of(o);  // every geometry value must fit its field
    if (uses_earth(o)) check_earth(o, nyquist, positions_of(o));
    check_arrivals(o, iv);
}

std::filesystem::path table_path(const Options& opt) {
    if (!opt.table.empty()) return opt.table;
    std::filesystem::path p = opt.out;
    p.replace_extension(".vel");
    return p;
}

std::string table_text(const Options& opt) {
    if (uses_earth(opt)) {
        const Model model = model_of(opt);
        std::string text;
        std::function<double(double)> velocity;
        const std::vector<Position> where = positions_of(opt);
        if (!opt.layers.empty()) {
            const Position a = where.front(), b = where.back();
            text = "# synthvsp end-to-end phase velocity between the first and the last receiver (r " +
                   fmt_g(std::hypot(a.offset, a.depth - a.source_depth)) + " to " +
                   fmt_g(std::hypot(b.offset, b.depth - b.source_depth)) + " m) through " +
                   std::to_string(model.layers.size()) + " layers, velocities at f0 " + fmt_g(opt.f0) + " Hz";
            velocity = [model, a, b](double f) { return end_to_end_velocity(model, a, b, f); };
        } else {
            const Material& m = model.layers.front().material;
            text = "# synthvsp true phase velocity: c0 " + fmt_g(opt.c0) + " m/s at f0 " + fmt_g(opt.f0) +
                   " Hz, Q " + (m.kind == Material::Kind::lossless ? std::string("inf") : fmt_g(opt.q));
            velocity = [m](double f) { return phase_velocity(m, f); };
        }
        if (opt.sls_mechanisms > 0)
            text += ", standard linear solid of " + std::to_string(opt.sls_mechanisms) + " mechanisms over " +
                    fmt_g(opt.sls_low) + ".." + fmt_g(opt.sls_high) + " Hz";
        text += "; frequency (Hz), velocity (m/s)\n";
        for (float f : table_frequencies(opt.fmin, opt.fmax, opt.delf)) {
            char line[96];
            std::snprintf(line, sizeof line, "%.4f %.4f\n", static_cast<double>(f), velocity(f));
            text += line;
        }
        return text;
    }
    const Medium medium = medium_of(opt);
    std::string text = "# synthvsp true phase velocity: c0 " + fmt_g(opt.c0) + " m/s at f0 " + fmt_g(opt.f0) +
                       " Hz, Q " + (medium.lossy() ? fmt_g(opt.q) : std::string("inf")) +
                       "; frequency (Hz), velocity (m/s)\n";
    for (float f : table_frequencies(opt.fmin, opt.fmax, opt.delf)) {
        char line[96];
        std::snprintf(line, sizeof line, "%.4f %.4f\n", static_cast<double>(f), phase_velocity(f, medium));
        text += line;
    }
    return text;
}

void generate(const Options& opt) {
    check_options(opt);
    if (uses_earth(opt)) {
        generate_earth(opt);
        return;
    }
    const Interval iv = encode_interval(opt.dt);
    const std::vector<Receiver> receivers = receivers_of(opt);
    double rmax = 0.0;
    for (const Receiver& r : receivers) rmax = std::max(rmax, r.distance);
    Synthesizer synth(opt.ns, static_cast<double>(iv.dt), medium_of(opt), opt.band, opt.t0, rmax);
    const auto make_trace = [&](int n, int, std::span<double> x) {
        synth.trace(receivers[static_cast<std::size_t>(n - 1)].distance, x);
        add_noise(x, opt.noise, opt.seed, static_cast<std::uint64_t>(n));
    };
    write_files(opt, iv, receivers, make_trace, table_text(opt), "");
}

}  // namespace synthvsp

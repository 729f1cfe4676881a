#include "synthvsp/synthvsp_gather.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <stdexcept>

#include "fields/fields.h"
#include "seg/seg.h"
#include "synthvsp/synthvsp_error.h"
#include "synthvsp/synthvsp_geometry.h"
#include "synthvsp/synthvsp_output.h"

namespace synthvsp {
namespace {

// Input:  opt options.
// Output: the source and receiver geometry they ask for.
Geometry geometry_of(const Options& opt) {
    return Geometry{opt.first_depth,      opt.depth_step,       opt.count,
                    opt.offset,           opt.source_depth,     opt.surface,
                    opt.elevation_scalar, opt.coordinate_scalar};
}

// Input:  opt options.
// Output: the medium they ask for.
Medium medium_of(const Options& opt) { return Medium{opt.c0, opt.f0, opt.q}; }

}  // namespace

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
    const bool lossy = medium_of(o).lossy();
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
    (void)build_receivers(geometry_of(o));  // every geometry value must fit its field
}

std::filesystem::path table_path(const Options& opt) {
    if (!opt.table.empty()) return opt.table;
    std::filesystem::path p = opt.out;
    p.replace_extension(".vel");
    return p;
}

std::string table_text(const Options& opt) {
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
    const Interval iv = encode_interval(opt.dt);
    const std::vector<Receiver> receivers = build_receivers(geometry_of(opt));
    double rmax = 0.0;
    for (const Receiver& r : receivers) rmax = std::max(rmax, r.distance);
    Synthesizer synth(opt.ns, static_cast<double>(iv.dt), medium_of(opt), opt.band, opt.t0, rmax);

    std::vector<char> dead(static_cast<std::size_t>(opt.count) + 1, 0);
    std::vector<char> reversed(static_cast<std::size_t>(opt.count) + 1, 0);
    for (int t : opt.dead) dead[static_cast<std::size_t>(t)] = 1;
    for (int t : opt.reversed) reversed[static_cast<std::size_t>(t)] = 1;

    char label[4] = {' ', ' ', ' ', ' '};
    std::copy(opt.label.begin(), opt.label.end(), label);

    std::vector<double> clean(static_cast<std::size_t>(opt.ns));
    std::vector<float> samples(static_cast<std::size_t>(opt.ns));
    const auto write_traces = [&](const std::string& temp) {
        seg::Channel channel(1);  // closed by its destructor on failure too
        seg::Header h;
        for (int i = 1; i <= opt.count; ++i) {
            const Receiver& rc = receivers[static_cast<std::size_t>(i - 1)];
            synth.trace(rc.distance, clean);
            add_noise(clean, opt.noise, opt.seed, static_cast<std::uint64_t>(i));
            const double* x = clean.data();
            float* y = samples.data();
            const int ns = opt.ns;
            const double sign = dead[static_cast<std::size_t>(i)]       ? 0.0
                                : reversed[static_cast<std::size_t>(i)] ? -1.0
                                                                        : 1.0;
            for (int k = 0; k < ns; ++k) y[k] = static_cast<float>(sign * x[k]) + 0.0f;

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
            seg::segout(channel, ns, samples, iv.dt, temp, i, h);
        }
        channel.close();
        // The interval fields segout stored decode to the dt the traces were
        // made for.
        if (seg::inspect(temp).dt != iv.dt)
            throw std::logic_error("internal error: interval fields differ from the decoded dt");
    };
    write_gather_and_table(opt.out, table_path(opt).string(), write_traces, table_text(opt));
}

}  // namespace synthvsp

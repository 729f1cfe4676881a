/*
 * Turns requested lengths and a sample interval into trace header integers, and computes
 * source-receiver distances from what those integers decode to. build_receivers rounds the
 * requested lengths with encode_scaled and reads them back with decode_scaled before computing a
 * distance, so distances agree with the stored header, not with the request. encode_interval makes
 * the same round trip for the interval. No state is kept between calls.
 */
#include "synthvsp/synthvsp_geometry.h"

#include <cmath>
#include <string>

#include "synthvsp/synthvsp_error.h"

namespace synthvsp {

std::int32_t encode_scaled(double value, int scalar, const char* option) {
    if (scalar == 0) throw UsageError(std::string(option) + ": a header scalar of 0 cannot be used");
    const double scaled = scalar < 0 ? value * -static_cast<double>(scalar) : value / scalar;
    // Halves go to the even integer in the default rounding mode: 0.125 with scalar -100 scales to
    // 12.5, is stored as 12 and decodes to 0.12.
    const double r = std::nearbyint(scaled);
    // Written as a negated range test so that NaN is refused too; the cast below is undefined for
    // values outside the range.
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
    // 0.0005 s gives x near 500 and is stored as 500 microseconds; 0.04 s gives about 40000, too
    // large for 16 bits, and is stored as 40 milliseconds.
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

std::vector<Receiver> build_receivers(const Geometry& g) {
    const auto es = static_cast<std::int16_t>(g.elevation_scalar);
    const auto cs = static_cast<std::int16_t>(g.coordinate_scalar);
    std::vector<Receiver> rec;
    rec.reserve(static_cast<std::size_t>(g.count));
    Receiver base;
    base.source_surface_elevation = encode_scaled(g.surface, g.elevation_scalar, "--surface");
    base.source_depth = encode_scaled(g.source_depth, g.elevation_scalar, "--src-depth");
    base.source_x = encode_scaled(g.offset, g.coordinate_scalar, "--offset");
    base.receiver_x = 0;
    const double srcelev = decode_scaled(base.source_surface_elevation, es);
    const double srcdep = decode_scaled(base.source_depth, es);
    const double h = static_cast<double>(decode_scaled(base.receiver_x, cs)) -
                     static_cast<double>(decode_scaled(base.source_x, cs));
    for (int i = 0; i < g.count; ++i) {
        Receiver r = base;
        const double depth = g.first_depth + i * g.depth_step;
        r.receiver_elevation = encode_scaled(g.surface - depth, g.elevation_scalar, "--depths");
        const double recelev = decode_scaled(r.receiver_elevation, es);
        // With surface 0, source depth 0, receiver depth 100 and offset 30, u is -100 and h is
        // -30, so the distance is sqrt(10900), about 104.4.
        const double u = (recelev - srcelev) + srcdep;
        r.distance = std::sqrt(u * u + h * h);
        rec.push_back(r);
    }
    return rec;
}

}  // namespace synthvsp

// The geometry synthvsp writes into the trace headers, and the geometry the
// travel times are computed from: requested values are first rounded to the
// scaled integers the header can hold, decoded back the way dvel decodes
// them, and the source-receiver distance r is taken from the decoded values.
// Likewise the sample interval is the one the header's interval fields hold.
#pragma once

#include <cstdint>
#include <vector>

namespace synthvsp {

// Input:  value  a length in header units (metres); scalar  the header scalar.
//         option the option the value came from, for the message.
// Output: the 32-bit header integer closest to `value`: value * |scalar| for
//         a negative scalar, value / scalar for a positive one.
// Notes:  Throws UsageError when the integer does not fit 32 bits or the
//         scalar is 0 (which would decode every value to 0).
std::int32_t encode_scaled(double value, int scalar, const char* option);

// Input:  v a header integer; s its scalar.
// Output: the value dvel decodes: v / |s| for s < 0, |s| * v otherwise, in
//         single precision.
float decode_scaled(std::int32_t v, std::int16_t s);

// The interval fields of the header for a sample interval, and the interval a
// reader decodes from them (the interval the samples are generated at).
struct Interval {
    std::int16_t value = 0;  // sample_interval
    std::int16_t unit = 1;   // interval_unit: 1 microseconds, 2 milliseconds
    float dt = 0.0f;         // decoded, seconds
};

// Input:  dt seconds (> 0).
// Output: the fields segout stores (microseconds while 1e6 * dt < 32768, else
//         milliseconds, rounded in single precision) and the decoded dt.
// Notes:  Throws UsageError ("--dt") when the rounded count is 0 or does not
//         fit 16 bits.
Interval encode_interval(double dt);

// Where the source and the receivers are, and the header scalars they are
// stored with. Lengths in metres; depths below the surface.
struct Geometry {
    double first_depth;  // receiver depth, first trace
    double depth_step;   // depth increment per trace
    int count;           // number of receivers (traces)
    double offset;       // source x minus well x (receivers at x = 0)
    double source_depth;
    double surface;         // surface elevation at the source and well
    int elevation_scalar;   // for elevations and depths
    int coordinate_scalar;  // for coordinates
};

// One receiver: the header integers and the geometry they decode to.
struct Receiver {
    std::int32_t receiver_elevation = 0;
    std::int32_t source_surface_elevation = 0;
    std::int32_t source_depth = 0;
    std::int32_t source_x = 0;
    std::int32_t receiver_x = 0;
    double distance = 0.0;  // straight ray, from the decoded values
};

// Input:  g  the geometry, scalars within 16 bits.
// Output: the receivers of traces 1..count, in trace order.
// Notes:  Receiver i sits at depth first_depth + (i - 1) * depth_step below
//         the surface, at x = 0; the source at x = offset, source_depth below
//         the surface. With u = (receiver elevation - source surface
//         elevation) + source depth and h = receiver x - source x, all as
//         decoded, r = sqrt(u^2 + h^2). Throws UsageError (naming --surface,
//         --src-depth, --offset or --depths) when a header value does not
//         fit.
std::vector<Receiver> build_receivers(const Geometry& g);

}  // namespace synthvsp

#include "dvel/geometry/gather.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "fields/fields.h"

namespace dvel {
namespace {

// A header value with its scalar: divided by |s| for a negative scalar,
// multiplied by |s| otherwise (so 0 gives 0).
float scaled(std::int32_t v, std::int16_t s) {
    const float magnitude = static_cast<float>(std::abs(static_cast<int>(s)));
    if (s < 0) return static_cast<float>(v) / magnitude;
    return magnitude * static_cast<float>(v);
}

}  // namespace

int chktrc(seg::Reader& input, std::span<float> trace, std::vector<NonFiniteSample>& nonfinite) {
    nonfinite.clear();
    // Opens the file and sets ns and dt; a record 1 longer than maxns stops
    // in segin with the dimension message.
    input.read(1, trace);
    int ntr = 0;
    while (input.read(ntr + 1, trace) == 0) {
        ++ntr;
        const int n = input.header.sample_count();
        for (int k = 0; k < n; ++k) {
            if (!std::isfinite(trace[static_cast<std::size_t>(k)])) {
                nonfinite.push_back({ntr, k + 1, trace[static_cast<std::size_t>(k)]});
                break;
            }
        }
    }
    input.channel.close();
    return ntr;
}

SourceReceiver findxyz(const seg::Header& h) {
    SourceReceiver g{};
    const std::int16_t cs = h.coordinate_scalar();
    const std::int16_t es = h.elevation_scalar();
    g.srcx = scaled(h.source_x(), cs);
    g.srcy = scaled(h.source_y(), cs);
    g.recx = scaled(h.receiver_x(), cs);
    g.recy = scaled(h.receiver_y(), cs);
    g.srcelev = scaled(h.source_surface_elevation(), es);
    g.srcdep = scaled(h.source_depth(), es);
    g.recelev = scaled(h.receiver_elevation(), es);
    const float dx = g.recx - g.srcx;
    const float dy = g.recy - g.srcy;
    const float h2 = dx * dx + dy * dy;
    const float u = (g.recelev - g.srcelev) + g.srcdep;
    const float sum = u * u + h2;
    g.dist = sum == 0.0f ? 0.0f : sqrtf(sum);
    return g;
}

void stage1(seg::Reader& input, int ntr, std::span<float> trace, Geometry& geometry, std::ostream& listing,
            std::ostream& console) {
    const int mdim = geometry.capacity();
    geometry.zero_elevation_scalars = 0;
    geometry.sources.clear();
    for (int i = 1; i <= ntr; ++i) {
        if (input.read(i, trace) != 0) continue;
        const SourceReceiver g = findxyz(input.header);
        if (i > mdim) {
            throw fields::Stop{1, fields::free_line(" ABORT--number of traces>mdim dimension")};
        }
        const float depth = std::fabs((g.srcelev - g.srcdep) - g.recelev);
        float ratio = depth / g.dist;
        // depth and dist are formed in different orders: straight below the
        // source the ratio can exceed 1 by a rounding step, where the arc
        // cosine is undefined.
        if (ratio > 1.0f) ratio = 1.0f;
        geometry.elev[i] = g.recelev;
        geometry.depth[i] = depth;
        geometry.angle[i] = acosf(ratio) * 57.295784f;
        geometry.cosine[i] = ratio;
        if (input.header.elevation_scalar() == 0) ++geometry.zero_elevation_scalars;
        const std::array<float, 3> source{g.srcx, g.srcy, g.srcelev - g.srcdep};
        if (std::find(geometry.sources.begin(), geometry.sources.end(), source) == geometry.sources.end())
            geometry.sources.push_back(source);  // within the capacity reserved for mdim traces
    }
    listing << '\n' << "   GEOMETRY:\n" << '\n';
    listing << fields::sp(5) << "Trace" << fields::sp(5) << "Depth" << fields::sp(5) << "Angle"
            << fields::sp(5) << "Cos(0)\n"
            << '\n';
    for (int i = 1; i <= ntr; ++i) {
        listing << fields::sp(5) << fields::int_(i, 5) << fields::sp(5)
                << fields::fix_fit(geometry.depth[i], 5, 2) << fields::sp(5)
                << fields::fix_fit(geometry.angle[i], 5, 1) << fields::sp(5)
                << fields::fix_fit(geometry.cosine[i], 6, 4) << '\n';
    }
    console << fields::free_line(" ");
}

}  // namespace dvel

// Small window gathers for the velocity tests: traces written to a trace file
// in a scratch directory, the per-trace geometry the routines read, and the
// reader and work arrays the frequency loop would pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvel/geometry/geometry.h"
#include "seg/seg.h"
#include "seg/testing/gather.h"

namespace dvel::testing {

// One receiver of a test gather: its samples and the geometry the velocity
// routines use (the header only carries a per-trace mark in
// receiver_elevation, -100 * trace number, to tell records apart).
struct Receiver {
    std::vector<float> samples;
    float depth = 1000.0f;
    float cosine = 1.0f;
    float angle = 0.0f;
};

// A gather on disk ("gather.seg" in a fresh scratch directory) with its
// geometry, a window over all of it (or the traces given) and an unopened
// reader on channel 1, as the scan finds it at the start of a frequency.
// The interval is stored as `interval` in `unit` (1 = microseconds, 2 =
// milliseconds); 125 ms gives the binary-exact dt = 0.125 s.
class Gather {
public:
    Gather(const std::vector<Receiver>& receivers, std::int16_t interval, std::int16_t unit)
        : geometry(static_cast<int>(receivers.size()) + 2) {
        std::vector<seg::testing::TraceSpec> trace_specs;
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            const int trace = static_cast<int>(i) + 1;
            seg::testing::TraceSpec t;
            t.samples = receivers[i].samples;
            t.receiver_elevation = -100 * trace;
            t.sample_interval = interval;
            t.interval_unit = unit;
            trace_specs.push_back(t);
            geometry.depth[trace] = receivers[i].depth;
            geometry.cosine[trace] = receivers[i].cosine;
            geometry.angle[trace] = receivers[i].angle;
        }
        seg::testing::write_gather("gather.seg", trace_specs);
        window.itr1 = 1;
        window.itr2 = static_cast<int>(receivers.size());
    }

    seg::testing::ScratchDir dir;  // made first: the gather is written inside
    Geometry geometry;
    Window window;
    seg::Channel channel{1};
    seg::Reader reader{channel, std::string("gather.seg") + std::string(30, ' ')};
    seg::WorkArrays work;
};

}  // namespace dvel::testing

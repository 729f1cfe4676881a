// Receiver geometry of a gather and the elevation window: the per-trace
// arrays every velocity routine reads, and the range of traces it works on.
#pragma once

#include <array>
#include <vector>

namespace dvel {

// Largest number of traces in a gather (mdim).
constexpr int kMaxTraces = 1000;

// Per-trace arrays indexed by trace number i = 1..ntr (entry 0 unused), in the
// units of the trace headers (metres) and degrees.
struct Geometry {
    explicit Geometry(int mdim = kMaxTraces)
        : elev(mdim + 1, 0.0f), depth(mdim + 1, 0.0f), angle(mdim + 1, 0.0f), cosine(mdim + 1, 0.0f) {
        sources.reserve(static_cast<std::size_t>(mdim));
    }

    int capacity() const { return static_cast<int>(depth.size()) - 1; }

    std::vector<float> elev;    // receiver elevation
    std::vector<float> depth;   // vertical source-receiver distance
    std::vector<float> angle;   // incidence angle, degrees
    std::vector<float> cosine;  // depth / source-receiver distance

    // What the headers say besides, for the messages that tell why a window
    // fails or that a file is not one VSP gather.
    int zero_elevation_scalars = 0;             // traces whose elevation scalar is 0
    std::vector<std::array<float, 3>> sources;  // distinct source positions (x, y, level)
};

// The analysis window: traces itr1..itr2 (itr1 <= itr2) and the depths at its
// two ends (zmin <= zmax), and how its ends were matched.
struct Window {
    int itr1 = 1;
    int itr2 = 1;
    float zmin = 0.0f;
    float zmax = 0.0f;
    // The receiver elevations have both signs: emin and emax were matched by
    // signed value, not by magnitude.
    bool signed_match = false;

    int nwin() const { return itr2 - itr1 + 1; }
};

}  // namespace dvel

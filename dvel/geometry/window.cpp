/*
 * Picks the traces between the two receivers nearest a pair of elevation limits and lists the
 * choice. A first pass over the elevations fixes the distance rule; a second finds the nearest
 * trace for both limits and takes its depth. The depths are put in order before the listing, the
 * trace numbers after it.
 */
#include "dvel/geometry/window.h"

#include <cmath>
#include <ostream>
#include <utility>

#include "fields/fields.h"

namespace dvel {

std::string_view signed_window_rule() {
    return "receiver elevations have both signs: emin and emax matched by signed value";
}

void zrange(int ntr, float emin, float emax, const Geometry& geometry, Window& window,
            std::ostream& listing) {
    bool above = false;
    bool below = false;
    for (int i = 1; i <= ntr; ++i) {
        if (geometry.elev[i] > 0.0f) above = true;
        if (geometry.elev[i] < 0.0f) below = true;
    }
    window.signed_match = above && below;

    // Distance of elevation e from a window end: by signed value when the
    // elevations have both signs, otherwise by magnitude,
    //   d = |e - end|   or   d = | |e| - |end| |.
    const auto distance = [&window](float e, float end) {
        // For elevation -200 and end 200 this gives 400, while the magnitude rule below gives 0.
        if (window.signed_match) return std::fabs(e - end);
        return std::fabs(std::fabs(e) - std::fabs(end));
    };
    float best_min = 1.0e20f;
    float best_max = 1.0e20f;
    window.itr1 = 1;
    window.itr2 = 1;
    // Trace 1 is the fallback: a NaN elevation fails both comparisons in the loop and is never
    // chosen.
    window.zmin = geometry.depth[1];
    window.zmax = geometry.depth[1];
    for (int i = 1; i <= ntr; ++i) {
        const float e = geometry.elev[i];
        float d = distance(e, emin);
        // Strictly less, so a later trace at an equal distance does not replace the earlier one.
        if (d < best_min) {
            window.itr1 = i;
            window.zmin = geometry.depth[i];
            best_min = d;
        }
        d = distance(e, emax);
        if (d < best_max) {
            window.itr2 = i;
            window.zmax = geometry.depth[i];
            best_max = d;
        }
    }
    // Ordered by value and apart from the trace numbers, because depth need not grow with trace
    // number.
    if (window.zmin > window.zmax) std::swap(window.zmin, window.zmax);
    if (window.signed_match) listing << "   " << signed_window_rule() << '\n';
    listing << "   emin= " << fields::fix_fit(emin, 8, 1) << " Trace#=" << fields::int_(window.itr1, 5)
            << '\n'
            << "   emax= " << fields::fix_fit(emax, 8, 1) << " Trace#=" << fields::int_(window.itr2, 5)
            << '\n'
            << "   zmin= " << fields::fix_fit(window.zmin, 8, 1) << '\n'
            << "   zmax= " << fields::fix_fit(window.zmax, 8, 1) << '\n';
    // Must follow the listing, which pairs each limit with its own trace.
    if (window.itr1 > window.itr2) std::swap(window.itr1, window.itr2);
}

}  // namespace dvel

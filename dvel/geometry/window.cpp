#include "dvel/geometry/window.h"

#include <cmath>
#include <ostream>
#include <utility>

#include "fields/fields.h"

namespace dvel {

void zrange(int ntr, float emin, float emax, const Geometry& geometry, Window& window,
            std::ostream& listing) {
    float best_min = 1.0e20f;
    float best_max = 1.0e20f;
    window.itr1 = 1;
    window.itr2 = 1;
    window.zmin = geometry.depth[1];
    window.zmax = geometry.depth[1];
    const float amin = std::fabs(emin);
    const float amax = std::fabs(emax);
    for (int i = 1; i <= ntr; ++i) {
        const float e = std::fabs(geometry.elev[i]);
        float d = std::fabs(e - amin);
        if (d < best_min) {
            window.itr1 = i;
            window.zmin = geometry.depth[i];
            best_min = d;
        }
        d = std::fabs(e - amax);
        if (d < best_max) {
            window.itr2 = i;
            window.zmax = geometry.depth[i];
            best_max = d;
        }
    }
    if (window.zmin > window.zmax) std::swap(window.zmin, window.zmax);
    listing << "   emin= " << fields::fix(emin, 8, 1) << " Trace#=" << fields::int_(window.itr1, 5) << '\n'
            << "   emax= " << fields::fix(emax, 8, 1) << " Trace#=" << fields::int_(window.itr2, 5) << '\n'
            << "   zmin= " << fields::fix(window.zmin, 8, 1) << '\n'
            << "   zmax= " << fields::fix(window.zmax, 8, 1) << '\n';
    if (window.itr1 > window.itr2) std::swap(window.itr1, window.itr2);
}

}  // namespace dvel

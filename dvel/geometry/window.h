// The elevation window: the traces whose receivers lie nearest (in
// magnitude) to the two window elevations, and every trace between them.
#pragma once

#include <iosfwd>

#include "dvel/geometry/geometry.h"

namespace dvel {

// zrange: choose the window of traces 1..ntr for emin and emax.
// Input:  ntr >= 1; geometry elev and depth of traces 1..ntr.
// Output: window itr1 <= itr2, zmin <= zmax (depths of the end traces).
// Notes:  elevations are compared by magnitude (|elev| against |emin|); on
//         equal distances the earlier trace wins. Four lines go to `listing`;
//         the trace numbers listed are those found for emin and emax, before
//         they are put in order.
void zrange(int ntr, float emin, float emax, const Geometry& geometry, Window& window, std::ostream& listing);

}  // namespace dvel

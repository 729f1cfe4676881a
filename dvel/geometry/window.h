// The elevation window: the traces whose receivers lie nearest to the two
// window elevations, and every trace between them.
#pragma once

#include <iosfwd>
#include <string_view>

#include "dvel/geometry/geometry.h"

namespace dvel {

// zrange: choose the window of traces 1..ntr for emin and emax.
// Input:  ntr >= 1; geometry elev and depth of traces 1..ntr.
// Output: window itr1 <= itr2, zmin <= zmax (depths of the end traces),
//         signed_match set when the elevations have both signs.
// Notes:  When the receiver elevations include both a positive and a
//         negative value (a well whose surface lies above the datum), the
//         elevations are compared by signed value (|elev - emin|) and
//         signed_window_rule() is listed first; otherwise by magnitude
//         (| |elev| - |emin| |), zeros counting as either sign, so that an
//         EMIN of -300 and of 300 select the same receiver. On equal
//         distances the earlier trace wins. The window lines go to
//         `listing`; the trace numbers listed are those found for emin and
//         emax, before they are put in order.
void zrange(int ntr, float emin, float emax, const Geometry& geometry, Window& window, std::ostream& listing);

// The sentence that says the window ends were matched by signed value, for
// every program that reports it (listing, console, warnings).
std::string_view signed_window_rule();

}  // namespace dvel

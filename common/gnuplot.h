// What the programs that draw their figures with gnuplot share.
#pragma once

#include <chrono>

namespace common {

// How long gnuplot may take to draw one figure. Drawing takes seconds; the
// limit leaves a loaded machine ample room and bounds only a gnuplot that
// hangs (a script waiting for input, a terminal that never returns): the run
// then goes on without that figure.
inline constexpr std::chrono::seconds kGnuplotTimeLimit{120};

}  // namespace common

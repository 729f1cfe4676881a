// The receivers of the analysis window, read from a trace file: the window
// is chosen from two elevations exactly as dvel chooses it, with the same
// decoding of the geometry from the trace headers.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vspq {

// One trace of the window.
struct Trace {
    int number = 0;          // record number in the file, from 1
    double distance = 0.0;   // straight source-receiver distance, m
    double elevation = 0.0;  // receiver elevation, header units
    double depth = 0.0;      // vertical source-receiver distance
};

// The window of a gather.
struct Gather {
    std::string file;
    int ns = 0;                   // samples per trace
    double dt = 0.0;              // sample interval, s (as segin decodes it)
    int records = 0;              // traces in the file
    int first = 0, last = 0;      // window, record numbers
    std::vector<Trace> traces;    // first..last in order
    std::vector<double> samples;  // their samples, ns per trace, one after the other

    // Samples of traces[k].
    std::span<const double> trace(std::size_t k) const {
        return std::span<const double>(samples).subspan(k * static_cast<std::size_t>(ns),
                                                        static_cast<std::size_t>(ns));
    }
};

// read_window: the traces of `file` in the elevation window of emin, emax.
// Output: the window and its traces' samples and geometry (dvel::findxyz on
//         each record's header; dvel::zrange over all records).
// Notes:  Throws fields::InputError naming the file when it cannot be read,
//         holds no record, holds records of differing lengths, a sample that
//         is not finite inside the window, or more records than dvel takes.
Gather read_window(const std::string& file, double emin, double emax);

}  // namespace vspq

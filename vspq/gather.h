// The receivers of the analysis window, read from a trace file: the window
// is chosen from two elevations exactly as dvel chooses it, with the same
// decoding of the geometry from the trace headers. The samples stay in the
// file: each pass of the analysis reads them a trace at a time, so memory
// holds a trace's worth of samples whatever the gather's size.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "seg/seg.h"

namespace vspq {

// Most records a gather may hold: a fibre's channels run to tens of
// thousands, and what stays in memory per record is a few numbers.
constexpr int kMaxRecords = 1000000;

// One trace of the window.
struct Trace {
    int number = 0;         // record number in the file, from 1
    double distance = 0.0;  // straight source-receiver distance, m
    double cosine = 1.0;    // vertical source-receiver distance over `distance`
};

// The window of a gather.
struct Gather {
    std::string file;
    int ns = 0;                 // samples per trace
    double dt = 0.0;            // sample interval, s (as segin decodes it)
    int records = 0;            // traces in the file
    int first = 0, last = 0;    // window, record numbers
    std::vector<Trace> traces;  // first..last in order
    // The elevations have both signs: the ends were matched by signed value.
    bool signed_window = false;
};

// read_window: the traces of `file` in the elevation window of emin, emax.
// Output: the window and its traces' geometry (dvel::findxyz on each
//         record's header; dvel::zrange over all records); no samples.
// Notes:  Throws fields::InputError naming the file when it cannot be read,
//         holds no record, holds records of differing lengths, or more than
//         kMaxRecords records, or when every receiver decodes to one depth
//         (no window can span a depth): then, when elevation scalars are 0,
//         with seg::zero_scalar_advice.
Gather read_window(const std::string& file, double emin, double emax);

// The samples of a window's traces, read from its file on demand through
// one open channel and one trace's room.
class WindowReader {
public:
    // Input: g a window from read_window (the reader keeps a reference).
    // Notes: Throws fields::InputError naming the file when it cannot be
    //        opened.
    explicit WindowReader(const Gather& g);
    ~WindowReader();
    WindowReader(const WindowReader&) = delete;
    WindowReader& operator=(const WindowReader&) = delete;

    // trace: the samples of g.traces[k] (k < g.traces.size()), as doubles.
    // Output: ns samples, valid until the next call.
    // Notes:  Throws fields::InputError naming the file and trace when the
    //         record cannot be read, no longer holds ns samples (the file
    //         changed since the window was read) or holds a sample that is
    //         not finite.
    std::span<const double> trace(std::size_t k);

private:
    const Gather& g_;
    seg::Channel channel_;
    seg::Reader reader_;
    std::vector<float> buffer_;
    std::vector<double> samples_;
};

}  // namespace vspq

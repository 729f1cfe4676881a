// Read-ahead of the window traces for the velocity sweep.
//
// The scan and the search read every window trace once per trial velocity,
// one record at a time, so a run spends much of its time entering and
// leaving the system for 16 or 32 kB each. TraceRun reads the next records
// of the sweep in one positioned read (seg::read_run) into the run's room
// for the fast kernels (seg::FastRoom: a few traces, kept from sweep to
// sweep) and hands them out one by one, each exactly as segin would have put
// it into the work array, with its header. Records the run does not take
// (unreadable, short, past the end) are left to segin, in order, over the
// work array as the one-record reads would have left it. Each sweep makes
// its own TraceRun; what one sweep read ahead is never handed to another.
#pragma once

#include <span>

#include "seg/seg.h"

namespace dvel::kernels {

class TraceRun {
public:
    // Records read ahead at most; fast.ahead holds this many traces.
    static constexpr int kRecords = 16;

    // A sweep reading ahead into the read-ahead buffers of `fast` (grown on
    // first use to kRecords traces of the sample count met), nothing held.
    // Notes:  fast outlives the TraceRun and nothing else uses its read-ahead
    //         buffers meanwhile.
    explicit TraceRun(seg::FastRoom& fast) : fast_(fast) {}

    // next: record irec when it is held: its header made input.header and its
    // samples returned (input.ns of them). Otherwise, when `last` allows, it
    // reads records irec .. up to `last` ahead first. Empty when the record
    // must be read by segin: the channel is not open yet, the record is not
    // one read_run takes, the trace does not fit `room` samples, or the
    // channel has been written through since the records were read (then the
    // rest of the sweep reads record by record).
    // Input:  input the sweep's reader; irec, last record numbers (irec
    //         increasing through the sweep); room the capacity of the work
    //         array the record would have been read into.
    // Notes:  Before reading ahead, `flush` is called with the trace last
    //         handed out, so the caller can move it into its work array
    //         while the buffer still holds it. The records held are those of
    //         the file open on input.channel when they were read: the sweep
    //         keeps the channel open on one file (only a write through it is
    //         noticed, by input.channel.writes()).
    template <class Flush>
    std::span<const float> next(seg::Reader& input, int irec, int last, std::size_t room, Flush flush) {
        if (const auto held = take(input, irec); !held.empty()) return held;
        if (!handed_.empty()) {
            flush(handed_);
            handed_ = {};
        }
        if (!fill(input, irec, last, room)) return {};
        return take(input, irec);
    }

    // The trace handed out last and not yet flushed (empty if none).
    std::span<const float> pending() const { return handed_; }

private:
    std::span<const float> take(seg::Reader& input, int irec);
    bool fill(seg::Reader& input, int irec, int last, std::size_t room);

    seg::FastRoom& fast_;
    int first_ = 0;                  // record number of the first held trace
    int count_ = 0;                  // traces held
    int ns_ = 0;                     // their sample count
    unsigned long long writes_ = 0;  // input.channel.writes() when they were read
    bool off_ = false;               // written through during this sweep: read record by record
    std::span<const float> handed_;
};

}  // namespace dvel::kernels

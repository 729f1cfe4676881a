#include "dvel/velocity/trace_run.h"

#include <algorithm>

namespace dvel::kernels {

std::span<const float> TraceRun::take(seg::Reader& input, int irec) {
    if (count_ == 0 || irec < first_ || irec >= first_ + count_) return {};
    if (input.channel.writes() != writes_ || input.ns != ns_) {
        // Something was written through the channel since the read: what is
        // held may be stale, and so may records read ahead again should the
        // writes go on. The rest of the sweep reads record by record.
        count_ = 0;
        off_ = true;
        return {};
    }
    const auto l = static_cast<std::size_t>(irec - first_);
    input.header = fast_.ahead_headers[l];
    handed_ = {fast_.ahead.data() + l * static_cast<std::size_t>(ns_), static_cast<std::size_t>(ns_)};
    return handed_;
}

bool TraceRun::fill(seg::Reader& input, int irec, int last, std::size_t room) {
    count_ = 0;
    const int ns = input.ns;
    // A record segin would refuse (longer than the work array or than maxns)
    // is left to segin.
    if (off_ || ns < 1 || ns > input.maxns || static_cast<std::size_t>(ns) > room || last < irec)
        return false;
    const int want = std::min(kRecords, last - irec + 1);
    const std::size_t size = static_cast<std::size_t>(kRecords) * static_cast<std::size_t>(ns);
    if (fast_.ahead.size() < size) fast_.ahead.resize(size);
    if (fast_.ahead_headers.size() < static_cast<std::size_t>(kRecords))
        fast_.ahead_headers.resize(static_cast<std::size_t>(kRecords));
    const int got = seg::read_run(input.channel, ns, irec, want, fast_.ahead_headers, fast_.ahead);
    if (got == 0) return false;
    first_ = irec;
    count_ = got;
    ns_ = ns;
    writes_ = input.channel.writes();
    return true;
}

}  // namespace dvel::kernels

#include "dvel/velocity/trace_run.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace dvel::kernels {
namespace {

// Kept from sweep to sweep: kRecords traces of the longest sample count met.
std::vector<float>& samples() {
    static std::vector<float> v;
    return v;
}

std::array<seg::Header, TraceRun::kRecords>& headers() {
    static std::array<seg::Header, TraceRun::kRecords> h;
    return h;
}

}  // namespace

void TraceRun::start() {
    count_ = 0;
    off_ = false;
    handed_ = {};
}

std::span<const float> TraceRun::take(const seg::Reader& input, int irec) {
    if (count_ == 0 || irec < first_ || irec >= first_ + count_) return {};
    if (seg::writes() != writes_ || input.ns != ns_) {
        // Something was written since the read (the scan file, trace by
        // trace): what is held may be stale, and reading ahead again would
        // only be thrown away at the next trace.
        count_ = 0;
        off_ = true;
        return {};
    }
    const auto l = static_cast<std::size_t>(irec - first_);
    seg::header = headers()[l];
    handed_ = {samples().data() + l * static_cast<std::size_t>(ns_), static_cast<std::size_t>(ns_)};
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
    if (samples().size() < size) samples().resize(size);
    const int got = seg::read_run(input.channel, ns, irec, want, headers(), samples());
    if (got == 0) return false;
    first_ = irec;
    count_ = got;
    ns_ = ns;
    writes_ = seg::writes();
    return true;
}

TraceRun& trace_run() {
    static TraceRun run;
    return run;
}

}  // namespace dvel::kernels

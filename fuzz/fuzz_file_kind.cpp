// Fuzz target: telling a trace file from SEG-Y and from a big-endian trace
// file by a file's first bytes and its size.
//
// Input:  8 bytes of a size to add, then the file's first bytes (at most
//         3600 are kept, as read_start keeps them).
// Notes:  The readings in both byte orders and the SEG-Y test must not
//         crash or overflow whatever the bytes and the size (up to 2^40
//         bytes), and their properties must hold: a whole reading has a
//         positive sample count and its records fill the size exactly; one
//         that holds is whole with a positive interval; one that does not
//         hold says why. Any other outcome is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "seg/file_kind.h"

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void check(const seg::FileStart& f, bool big) {
    const seg::TraceFileReading r = seg::read_as_trace_file(f, big);
    if (r.holds && !r.whole) finding("a reading that holds is not whole");
    if (r.holds && !(r.dt > 0.0f)) finding("a reading that holds has no positive interval");
    if (r.whole) {
        if (r.ns < 1) finding("a whole reading without samples");
        if (r.records * (240 + 4LL * r.ns) != f.size) finding("whole records do not fill the file");
    }
    if (!r.holds && r.why.empty()) finding("a reading that does not hold says nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t extra = 0;
    std::memcpy(&extra, data, 8);
    seg::FileStart f;
    const std::size_t n = size - 8;
    f.size = static_cast<long long>(n + (extra & ((std::uint64_t{1} << 40) - 1)));
    f.bytes.assign(data + 8, data + 8 + (n < 3600 ? n : 3600));
    check(f, false);
    check(f, true);
    (void)seg::looks_like_segy(f);
    return 0;
}

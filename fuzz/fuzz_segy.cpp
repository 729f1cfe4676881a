// Fuzz target: SEG-Y files (and big-endian trace files) of arbitrary bytes
// read the way segy2seg reads them, from memory.
//
// Input:  byte 0 picks how the rest is read: bits 0-1 the byte order (found
//         from the file, forced big, forced little), bit 2 scalars of 0
//         written as 1, bit 3 the rest is a trace file (big-endian, or with
//         bit 4 little-endian) instead of SEG-Y; the rest is the file.
// Notes:  FormatError (a file or trace refused, with its reason) is a
//         legitimate outcome; any other exception, crash, undefined
//         behaviour or broken property is a finding. Properties: the layout
//         found covers the file exactly with traces of 1..32767 samples; each
//         converted trace (the first 64) keeps every header byte but those
//         the conversion sets, and its samples are the nearest floats to the
//         coded values, worked out here on another path (the compiler's own
//         integer and double conversions, IBM numbers in long double); a
//         converted trace written back as SEG-Y and read again comes back
//         byte for byte.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "seg/seg.h"
#include "segy/segy_codec.h"
#include "segy/segy_layout.h"
#include "segy/segy_record.h"

namespace {

using namespace segyconv;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// Input:  format, order, p one coded sample.
// Output: its value as the nearest float, worked out apart from the codec;
//         false for a value beyond the float range.
bool reference(int format, ByteOrder order, const unsigned char* p, float& out) {
    // Bytes in big-endian order, most significant first.
    const int w = sample_bytes(format);
    std::uint64_t u = 0;
    for (int k = 0; k < w; ++k) u = u << 8 | p[order == ByteOrder::big ? k : w - 1 - k];
    const int bits = 8 * w;
    const std::int64_t s =
        bits == 64 ? static_cast<std::int64_t>(u)
                   : static_cast<std::int64_t>(u) - ((u >> (bits - 1)) != 0 ? (std::int64_t{1} << bits) : 0);
    switch (format) {
        case kIeeeFloat: out = std::bit_cast<float>(static_cast<std::uint32_t>(u)); return true;
        case kIeeeDouble: {
            const double d = std::bit_cast<double>(u);
            out = static_cast<float>(d);
            return !(std::isinf(out) && std::isfinite(d));
        }
        case kIbmFloat: {
            const long double m = std::ldexp(static_cast<long double>(u & 0xFFFFFF),
                                             4 * static_cast<int>((u >> 24) & 0x7F) - 280);
            if (m > static_cast<long double>(FLT_MAX)) return false;
            out = (u >> 31) != 0 ? -static_cast<float>(m) : static_cast<float>(m);
            return true;
        }
        case kUint8:
        case kUint16:
        case kUint24:
        case kUint32:
        case kUint64: out = static_cast<float>(u); return true;
        default: out = static_cast<float>(s); return true;
    }
}

// Input:  lay, the file bytes and the converted record of trace `trace`.
// Output: nothing; a finding when a sample differs from the reference.
void check_samples(const Layout& lay, const unsigned char* in, const unsigned char* rec) {
    const int w = sample_bytes(lay.format);
    const unsigned char* raw = in + kTraceHeaderBytes * (1LL + lay.trace_extra);
    for (int i = 0; i < lay.ns; ++i) {
        float want = 0.0f;
        if (!reference(lay.format, lay.order, raw + static_cast<std::ptrdiff_t>(i) * w, want))
            finding("a sample beyond the float range was converted");
        const std::uint32_t got = load32(rec + kTraceHeaderBytes + 4 * i, ByteOrder::little);
        const std::uint32_t expected = std::bit_cast<std::uint32_t>(want);
        if (got != expected &&
            !(std::isnan(want) && lay.format == kIeeeDouble && std::isnan(std::bit_cast<float>(got))))
            finding("a sample differs from the reference conversion");
    }
}

// Input:  a header as stored (order o) and as converted (the other order or
//         the same); which bytes the conversion may set.
// Output: nothing; a finding when a carried byte changed.
void check_header(const unsigned char* in, ByteOrder in_order, const unsigned char* out, ByteOrder out_order,
                  bool scalars) {
    unsigned char same[kTraceHeaderBytes];
    if (in_order != out_order)
        swap_header(in, same);
    else
        std::memcpy(same, in, sizeof same);
    for (int b = 0; b < kTraceHeaderBytes; ++b) {
        const bool set = b == 34 || b == 35 || (b >= 114 && b <= 117) || (scalars && b >= 68 && b <= 71);
        if (!set && same[b] != out[b]) finding("a carried header byte changed");
    }
}

// Input:  lay the layout found; size the file's size.
// Output: nothing; a finding when the layout does not cover the file.
void check_layout(const Layout& lay, long long size) {
    if (lay.ns < 1 || lay.ns > seg::kMaxSamples) finding("sample count out of range");
    if (lay.stride != kTraceHeaderBytes * (1LL + lay.trace_extra) +
                          static_cast<long long>(sample_bytes(lay.format)) * lay.ns)
        finding("stride");
    if (lay.total < 1 || lay.trace0 + lay.total * lay.stride != size) finding("traces do not cover the file");
}

// Input:  rec a trace file record of ns samples made by to_trace_record.
// Output: nothing; a finding when SEG-Y and back does not give it again.
void check_round_trip(const unsigned char* rec, int ns) {
    Layout tf;
    tf.segy = false;
    tf.order = ByteOrder::little;
    tf.ns = ns;
    tf.stride = kTraceHeaderBytes + 4LL * ns;
    std::vector<unsigned char> segy(static_cast<std::size_t>(tf.stride)), back(segy.size());
    std::vector<float> scratch(static_cast<std::size_t>(ns));
    TraceNotes notes;
    to_segy_record(tf, rec, 1, segy.data(), notes);
    Layout sg;
    sg.segy = true;
    sg.order = ByteOrder::big;
    sg.format = kIeeeFloat;
    sg.ns = ns;
    sg.stride = tf.stride;
    to_trace_record(sg, segy.data(), 1, false, scratch.data(), back.data(), notes);
    if (std::memcmp(back.data(), rec, back.size()) != 0) finding("SEG-Y and back changed the record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0];
    MemorySource src(data + 1, size - 1);
    const bool trace_file = (mode & 8u) != 0;
    const bool zero_as_one = (mode & 4u) != 0;
    std::optional<ByteOrder> forced;
    if ((mode & 3u) == 1u) forced = ByteOrder::big;
    if ((mode & 3u) == 2u) forced = ByteOrder::little;
    try {
        const Layout lay =
            trace_file ? find_trace_file_layout(src, (mode & 16u) ? ByteOrder::little : ByteOrder::big)
                       : find_segy_layout(src, forced);
        check_layout(lay, src.size());
        std::vector<unsigned char> in(static_cast<std::size_t>(lay.stride));
        std::vector<unsigned char> rec(kTraceHeaderBytes + 4 * static_cast<std::size_t>(lay.ns));
        std::vector<float> scratch(static_cast<std::size_t>(lay.ns));
        TraceNotes notes;
        for (long long t = 1; t <= lay.total && t <= 64; ++t) {
            if (!src.read(lay.trace0 + (t - 1) * lay.stride, in.data(), in.size()))
                finding("trace unreadable");
            if (lay.segy || lay.order == ByteOrder::big) {
                to_trace_record(lay, in.data(), t, zero_as_one && lay.segy, scratch.data(), rec.data(),
                                notes);
                check_header(in.data(), lay.order, rec.data(), ByteOrder::little, zero_as_one && lay.segy);
                if (lay.segy && load16(rec.data() + seg::offset::sample_count, ByteOrder::little) != lay.ns)
                    finding("sample count not the layout's");
                check_samples(lay, in.data(), rec.data());
                if (lay.segy) check_round_trip(rec.data(), lay.ns);
            } else {
                to_segy_record(lay, in.data(), t, rec.data(), notes);
                check_header(in.data(), lay.order, rec.data(), ByteOrder::big, false);
                for (int i = 0; i < 4 * lay.ns; ++i)
                    if (rec[static_cast<std::size_t>(kTraceHeaderBytes + i)] !=
                        in[static_cast<std::size_t>(kTraceHeaderBytes + (i - i % 4) + 3 - i % 4)])
                        finding("SEG-Y sample bytes are not the record's reversed");
            }
        }
        if (notes.traces > lay.total) finding("more traces converted than the file holds");
    } catch (const FormatError&) {
        // Refused with a reason: a legitimate outcome.
    }
    return 0;
}

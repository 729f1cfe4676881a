#include "segy/segy_layout.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "seg/seg.h"

namespace segyconv {

namespace {

// 0-based offsets of binary header fields within the 400-byte binary header
// (file byte b is offset b - 3201).
constexpr int kBinInterval = 16;     // 3217-3218
constexpr int kBinSamples = 20;      // 3221-3222
constexpr int kBinFormat = 24;       // 3225-3226
constexpr int kBinExtSamples = 68;   // 3269-3272, revision 2
constexpr int kBinOrderMark = 96;    // 3297-3300, revision 2: 0x01020304
constexpr int kBinRevision = 300;    // 3501 major, 3502 minor
constexpr int kBinExtTextual = 304;  // 3505-3506
constexpr int kBinExtTrace = 306;    // 3507-3510 in revision 2.0, 3507-3508 in 2.1
constexpr int kBinFirstTrace = 320;  // 3521-3528, revision 2
constexpr int kBinTrailers = 328;    // 3529-3532, revision 2
constexpr int kBinaryHeaderBytes = 400;

// Input:  code a format code as read in one byte order.
// Output: whether it lies among the SEG-Y format codes (1..16).
bool plausible_format(std::uint16_t code) { return code >= 1 && code <= 16; }

// Input:  format an unsupported code.
// Output: why it is not read, for the message.
const char* unsupported_reason(int format) {
    if (format == kFixedPointGain) return "4-byte fixed point with gain, obsolete";
    if (format == 13 || format == 14) return "not assigned";
    return "not a SEG-Y format code";
}

// Input:  c a sample count.
// Output: whether a trace file can hold traces of c samples.
bool usable_count(long long c) { return c >= 1 && c <= seg::kMaxSamples; }

// Input:  text a stretch of characters (ASCII) starting just after "((".
// Output: the stanza name up to "))": its characters lower-cased, blanks
//         left out (SEG-Y compares stanza names that way), at most 80
//         characters; empty when no "))" closes it within a card's length.
std::string stanza_name(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i + 1 < text.size() && i < 80; ++i) {
        const char c = text[i];
        if (c == ')' && text[i + 1] == ')') return name;
        if (c == '(' || c == 0) return "";
        if (c == ' ' || c == '\t') continue;
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return "";
}

// What the stanzas of one extended textual header block say.
struct BlockStanzas {
    bool end_text = false;  // ((SEG: EndText)), in any spelling
    std::string layout;     // name of a stanza that lays out trace header fields (empty: none)
};

// Input:  block 3200 bytes of an extended textual header, ASCII or EBCDIC.
// Output: whether it holds the ((SEG: EndText)) stanza, with blanks and
//         case as any writer spells it, and the name of a stanza that maps
//         trace header fields (a layout or trace header mapping stanza).
BlockStanzas read_stanzas(const unsigned char* block) {
    BlockStanzas found;
    std::string ascii(kTextualHeaderBytes, '\0'), ebcdic(kTextualHeaderBytes, '\0');
    for (int i = 0; i < kTextualHeaderBytes; ++i) {
        ascii[static_cast<std::size_t>(i)] = block[i] < 0x80 ? static_cast<char>(block[i]) : '\0';
        ebcdic[static_cast<std::size_t>(i)] = static_cast<char>(ebcdic_to_ascii(block[i]));
    }
    for (const std::string& text : {ascii, ebcdic}) {
        for (std::size_t at = text.find("(("); at != std::string::npos; at = text.find("((", at + 1)) {
            const std::string name = stanza_name(std::string_view(text).substr(at + 2));
            if (name == "seg:endtext") found.end_text = true;
            if (found.layout.empty() && (name.find("layout") != std::string::npos ||
                                         name.find("traceheadermapping") != std::string::npos))
                found.layout = text.substr(at, text.find("))", at) + 2 - at);
        }
    }
    return found;
}

// Input:  block 3200 bytes after the file header.
// Output: whether they can be text (ASCII or EBCDIC): no control byte but
//         the blanks, tabs and line ends either code has. A trace header or
//         samples hold such bytes nearly always, so the search for the end
//         of the extended textual headers stops at the first trace.
bool text_like(const unsigned char* block) {
    for (int i = 0; i < kTextualHeaderBytes; ++i) {
        const unsigned char c = block[i];
        if (c != 0 && c < 0x20 && c != 0x05 && c != 0x09 && c != 0x0A && c != 0x0D && c != 0x15) return false;
    }
    return true;
}

// Input:  src; the binary header says a variable number of extended textual
//         headers (-1).
// Output: how many 3200-byte blocks follow the file header up to and
//         including the one holding ((SEG: EndText)) in any spelling; 0
//         when no block of text before the first one that is not text (or
//         the end of the file) holds it; layout the name of a trace header
//         layout stanza met on the way.
int count_variable_textual(ByteSource& src, std::string& layout) {
    unsigned char block[kTextualHeaderBytes];
    for (long long at = kFileHeaderBytes, n = 1; at + kTextualHeaderBytes <= src.size() && n <= 32767;
         at += kTextualHeaderBytes, ++n) {
        if (!src.read(at, block, sizeof block)) throw FormatError("cannot read the extended textual headers");
        if (!text_like(block)) break;
        const BlockStanzas s = read_stanzas(block);
        if (layout.empty()) layout = s.layout;
        if (s.end_text) return static_cast<int>(n);
    }
    return 0;
}

// The message for a count of -1 whose stanza is not there.
const char kNoEndText[] =
    "extended textual header count -1 (bytes 3505-3506: a variable number) but no 3200-byte block after "
    "the file header holds the ((SEG: EndText)) stanza";

// Input:  src; n extended textual headers said to follow the file header.
// Output: the name of a trace header layout stanza in them (empty: none).
std::string layout_stanza(ByteSource& src, int n) {
    unsigned char block[kTextualHeaderBytes];
    for (long long k = 0; k < n; ++k) {
        const long long at = kFileHeaderBytes + k * kTextualHeaderBytes;
        if (at + kTextualHeaderBytes > src.size() || !src.read(at, block, sizeof block)) break;
        const BlockStanzas s = read_stanzas(block);
        if (!s.layout.empty()) return s.layout;
    }
    return "";
}

// Input:  data bytes from trace 1 to the end; header bytes per trace
//         (240 each for the trace header and its additional headers);
//         bytes per sample; ns a sample count.
// Output: whether traces of ns samples fill the data exactly.
bool fills(long long data, long long header, int bps, long long ns) {
    return usable_count(ns) && data > 0 && data % (header + bps * ns) == 0;
}

// Input:  src; lay with order, format, trace0, trace_extra set; fallback the
//         count for traces whose header says 0 (0: none).
// Output: whether following each trace header's own sample count from trace
//         1 reaches the end of the file exactly with counts that differ;
//         then trace 1's count and the first trace (from 1) of another count
//         and that count.
// Notes:  One read of two bytes per trace: used only on the way to a refusal.
bool variable_lengths(ByteSource& src, const Layout& lay, long long fallback, int& first_count,
                      long long& other_trace, int& other_count) {
    const long long header = kTraceHeaderBytes * (1LL + lay.trace_extra);
    const int bps = sample_bytes(lay.format);
    long long at = lay.trace0;
    first_count = 0;
    other_trace = 0;
    for (long long k = 1; at + header <= src.size(); ++k) {
        unsigned char raw[2];
        if (!src.read(at + seg::offset::sample_count, raw, 2)) return false;
        long long c = load16(raw, lay.order);
        if (c == 0) c = fallback;
        if (!usable_count(c)) return false;
        if (k == 1) {
            first_count = static_cast<int>(c);
        } else if (c != first_count && other_trace == 0) {
            other_trace = k;
            other_count = static_cast<int>(c);
        }
        at += header + bps * c;
    }
    return at == src.size() && other_trace != 0;
}

// Input:  data, header, bps as for fills; ns the count taken; extra the
//         additional trace headers per trace.
// Output: the message for a file whose traces do not fill it.
std::string truncated(long long data, long long header, int bps, int ns, int extra) {
    const long long trace_bytes = header + static_cast<long long>(bps) * ns;
    std::string m = "truncated: the file ends inside trace " + std::to_string(data / trace_bytes + 1) + " (" +
                    std::to_string(data) + " bytes of traces are not a whole number of " +
                    std::to_string(trace_bytes) + "-byte traces of " + std::to_string(ns) + " samples";
    if (extra > 0)
        m +=
            " with " + std::to_string(extra) + " additional trace header" + (extra == 1 ? "" : "s") + " each";
    return m + ")";
}

// Input:  src; lay with everything but ns, stride and total; the two counts.
// Output: lay.ns, lay.stride, lay.total, lay.count_from_binary.
// Notes:  Throws FormatError when no usable count fills the file, naming
//         the cause found: a count out of range, extended headers that do
//         not fit, traces of different lengths, truncation.
void choose_count(ByteSource& src, Layout& lay) {
    const long long data = src.size() - lay.trace0;
    const long long header = kTraceHeaderBytes * (1LL + lay.trace_extra);
    const int bps = sample_bytes(lay.format);
    const long long b = lay.bin_count, t = lay.first_count;

    if (!usable_count(b) && !usable_count(t)) {
        if (b == 0 && t == 0)
            throw FormatError(
                "sample count is 0 in the binary header (bytes 3221-3222) and in the header of trace 1 "
                "(bytes 115-116)");
        std::string m = "sample count ";
        if (b != 0)
            m += (lay.bin_count_extended ? std::to_string(b) : value16_text(static_cast<std::uint16_t>(b))) +
                 " in the binary header (bytes " + (lay.bin_count_extended ? "3269-3272" : "3221-3222") + ")";
        if (b != 0 && t != 0) m += " and ";
        if (t != 0)
            m += value16_text(static_cast<std::uint16_t>(t)) + " in the header of trace 1 (bytes 115-116)";
        throw FormatError(m + ": a trace file holds 1 to " + std::to_string(seg::kMaxSamples) + " samples");
    }

    // The binary header's count when it fills the file (or is the only
    // usable one), else the trace header's.
    const bool take_binary = usable_count(b) && (fills(data, header, bps, b) || !fills(data, header, bps, t));
    const int ns = static_cast<int>(take_binary ? b : t);
    lay.count_from_binary = take_binary;
    if (fills(data, header, bps, ns)) {
        lay.ns = ns;
        lay.stride = header + static_cast<long long>(bps) * ns;
        lay.total = data / lay.stride;
        return;
    }

    // No usable count fills the file: find out why.
    if (lay.trace_extra > 0 && fills(data, kTraceHeaderBytes, bps, ns))
        throw FormatError("additional trace headers per trace: " + std::to_string(lay.trace_extra) +
                          " (binary header bytes " + (lay.trace_extra_16 ? "3507-3508" : "3507-3510") +
                          "), but they do not fit the file: its traces of " + std::to_string(ns) +
                          " samples fill it without them");
    if (lay.textual_extra > 0 && fills(src.size() - kFileHeaderBytes, header, bps, ns))
        throw FormatError("extended textual headers: " + std::to_string(lay.textual_extra) +
                          " (bytes 3505-3506), but they do not fit the file: its traces of " +
                          std::to_string(ns) + " samples fill it from byte 3601 without them");
    int first = 0, other = 0;
    long long other_trace = 0;
    if (variable_lengths(src, lay, usable_count(b) ? b : 0, first, other_trace, other))
        throw FormatError("traces of different lengths: trace 1 holds " + std::to_string(first) +
                          " samples, trace " + std::to_string(other_trace) + " holds " +
                          std::to_string(other) +
                          " (bytes 115-116); a trace file holds traces of one length");
    throw FormatError(truncated(data, header, bps, ns, lay.trace_extra));
}

// Input:  src; lay with everything up to trace0 set; from_offset whether
//         trace0 is the revision 2 first-trace offset.
// Output: lay.first_count and the sample count, stride and trace count.
// Notes:  Throws FormatError for a file without traces after its headers,
//         one ending inside the header of trace 1, and as choose_count.
void locate_traces_of(ByteSource& src, Layout& lay, bool from_offset) {
    const long long size = src.size();
    if (size <= lay.trace0) {
        if (lay.trace0 == kFileHeaderBytes) throw FormatError("holds no traces");
        if (from_offset)
            throw FormatError("holds no traces: its first trace offset (bytes 3521-3528) is " +
                              std::to_string(lay.trace0) + ", the file " + std::to_string(size) + " bytes");
        throw FormatError("holds no traces: its file headers, with " +
                          counted(lay.textual_extra, "extended textual header", "extended textual headers") +
                          " (bytes 3505-3506), take " + std::to_string(lay.trace0) + " bytes, the file " +
                          std::to_string(size) + " bytes");
    }
    if (size < lay.trace0 + kTraceHeaderBytes)
        throw FormatError("truncated: the file ends inside the header of trace 1");
    unsigned char first[kTraceHeaderBytes];
    if (!src.read(lay.trace0, first, sizeof first)) throw FormatError("cannot read the header of trace 1");
    lay.first_count = load16(first + seg::offset::sample_count, lay.order);
    choose_count(src, lay);
}

// locate_traces: locate_traces_of, its failures DamagedSegy: the binary
// header has already read as SEG-Y's.
void locate_traces(ByteSource& src, Layout& lay, bool from_offset) {
    try {
        locate_traces_of(src, lay, from_offset);
    } catch (const DamagedSegy&) {
        throw;
    } catch (const FormatError& e) {
        throw DamagedSegy(e.what());
    }
}

}  // namespace

bool MemorySource::read(long long offset, unsigned char* buf, std::size_t n) {
    if (offset < 0 || static_cast<unsigned long long>(offset) > size_ ||
        n > size_ - static_cast<std::size_t>(offset))
        return false;
    if (n > 0) std::memcpy(buf, data_ + offset, n);
    return true;
}

Layout find_segy_layout(ByteSource& src, std::optional<ByteOrder> forced) {
    const long long size = src.size();
    if (size < kFileHeaderBytes)
        throw FormatError("not a SEG-Y file: " + std::to_string(size) +
                          " bytes, shorter than the 3600-byte file header");
    unsigned char bin[kBinaryHeaderBytes];
    if (!src.read(kTextualHeaderBytes, bin, sizeof bin))
        throw FormatError("cannot read the binary file header");

    // Byte order: forced, else the revision 2 byte-order constant, else the
    // format code, which in the wrong order reads as a multiple of 256.
    Layout lay;
    lay.segy = true;
    const std::uint32_t mark = load32(bin + kBinOrderMark, ByteOrder::big);
    const std::uint16_t big = load16(bin + kBinFormat, ByteOrder::big);
    const std::uint16_t little = load16(bin + kBinFormat, ByteOrder::little);
    if (forced) {
        lay.order = *forced;
    } else if (mark == 0x01020304u) {
        lay.order = ByteOrder::big;
    } else if (mark == 0x04030201u) {
        lay.order = ByteOrder::little;
    } else if (mark == 0x02010403u) {
        throw FormatError(
            "pairwise byte order (byte-order constant 02010403 in bytes 3297-3300) is not supported");
    } else if (plausible_format(big)) {
        lay.order = ByteOrder::big;
    } else if (plausible_format(little)) {
        lay.order = ByteOrder::little;
    } else {
        char bytes[16];
        std::snprintf(bytes, sizeof bytes, "%02X %02X", bin[kBinFormat], bin[kBinFormat + 1]);
        throw FormatError(std::string("not a SEG-Y file: the sample format code (bytes 3225-3226: ") + bytes +
                          ") is not a format code in either byte order");
    }
    lay.format = load16(bin + kBinFormat, lay.order);
    if (sample_bytes(lay.format) == 0)
        throw FormatError("unsupported sample format code " + std::to_string(lay.format) + " (" +
                          order_name(lay.order) + ", " + unsupported_reason(lay.format) +
                          "); supported: 1, 2, 3, 5 to 12, 15, 16 (segy2seg --help lists them)");

    // Revision: byte 3501 is the major revision (0x0100 in revision 1's
    // 16-bit big-endian form), byte 3502 the minor one; a little-endian
    // writer of that 16-bit value puts the major revision in byte 3502.
    lay.revision = bin[kBinRevision] != 0           ? bin[kBinRevision]
                   : lay.order == ByteOrder::little ? bin[kBinRevision + 1]
                                                    : 0;
    lay.minor_revision = bin[kBinRevision] != 0 ? bin[kBinRevision + 1] : 0;

    // Extended textual headers, counted in every revision (revision 0 files
    // carry them too): -1 means up to the block holding ((SEG: EndText)).
    // Revision 0 does not define the field, so there a value the file does
    // not bear out (negative, or headers that leave no whole traces, or -1
    // with no stanza to end them) is taken for none.
    const int textual = static_cast<std::int16_t>(load16(bin + kBinExtTextual, lay.order));
    bool end_text_missing = false;
    if (textual == -1) {
        lay.textual_extra = count_variable_textual(src, lay.layout_stanza);
        if (lay.textual_extra == 0 && lay.revision != 0) throw DamagedSegy(kNoEndText);
        if (lay.textual_extra == 0) {
            lay.textual_ignored = textual;
            end_text_missing = true;
        }
    } else if (lay.revision == 0 && textual < 0) {
        lay.textual_ignored = textual;
    } else if (textual < 0) {
        throw FormatError("extended textual header count " + std::to_string(textual) +
                          " (bytes 3505-3506) is negative");
    } else {
        lay.textual_extra = textual;
        lay.layout_stanza = layout_stanza(src, textual);
    }
    lay.trace0 = kFileHeaderBytes + static_cast<long long>(kTextualHeaderBytes) * lay.textual_extra;

    lay.bin_interval = load16(bin + kBinInterval, lay.order);
    lay.bin_count = load16(bin + kBinSamples, lay.order);
    bool from_offset = false;
    if (lay.revision >= 2) {
        // Revision 2.0 counts the additional trace headers in four bytes
        // (3507-3510); 2.1 in two (3507-3508), the next two holding a field
        // of their own.
        lay.trace_extra_16 = lay.revision > 2 || lay.minor_revision >= 1;
        const std::int32_t extra = lay.trace_extra_16
                                       ? static_cast<std::int32_t>(load16(bin + kBinExtTrace, lay.order))
                                       : static_cast<std::int32_t>(load32(bin + kBinExtTrace, lay.order));
        if (extra < 0)
            throw FormatError("additional trace header count " + std::to_string(extra) +
                              " (bytes 3507-3510) is negative");
        lay.trace_extra = extra;
        const std::int32_t trailers = static_cast<std::int32_t>(load32(bin + kBinTrailers, lay.order));
        if (trailers != 0)
            throw FormatError("data trailer records after the traces (bytes 3529-3532: " +
                              std::to_string(trailers) + ") are not supported");
        const std::uint64_t offset = load64(bin + kBinFirstTrace, lay.order);
        if (offset != 0) {
            if (offset < static_cast<std::uint64_t>(lay.trace0))
                throw FormatError("first trace offset " + std::to_string(offset) +
                                  " (bytes 3521-3528) lies inside the file headers, which end at byte " +
                                  std::to_string(lay.trace0));
            lay.trace0 = offset > static_cast<std::uint64_t>(size) ? size : static_cast<long long>(offset);
            from_offset = true;
        }
        const std::int32_t ext_count = static_cast<std::int32_t>(load32(bin + kBinExtSamples, lay.order));
        if (ext_count != 0) {
            lay.bin_count = ext_count;
            lay.bin_count_extended = true;
        }
    }

    try {
        if (lay.revision == 0 && lay.textual_extra > 0) {
            Layout none = lay;
            none.textual_extra = 0;
            none.textual_ignored = textual;
            none.trace0 = kFileHeaderBytes;
            try {
                locate_traces(src, lay, false);
                return lay;
            } catch (const FormatError&) {
                // Neither reading holds whole traces: the reason given is the
                // one of the reading that leaves room for traces at all
                // (rethrown whole: it is DamagedSegy).
                const std::exception_ptr with_them = std::current_exception();
                try {
                    locate_traces(src, none, false);
                } catch (const FormatError&) {
                    if (lay.trace0 >= src.size()) throw;
                    std::rethrow_exception(with_them);
                }
                return none;
            }
        }
        locate_traces(src, lay, from_offset);
        return lay;
    } catch (const DamagedSegy& e) {
        // A stanza that lays trace header fields out anew (or a count of -1
        // with nothing to end it) explains better than the failure it led to.
        if (!lay.layout_stanza.empty())
            throw DamagedSegy("its extended textual headers hold the stanza " + lay.layout_stanza +
                              ", which redefines trace header fields: only the standard trace header "
                              "layout is read, and with it the traces do not fit the file");
        if (end_text_missing)
            throw DamagedSegy(std::string(kNoEndText) +
                              ", and read without extended textual headers the traces do not fit the file "
                              "either (" +
                              e.what() + ")");
        throw;
    }
}

Layout find_trace_file_layout(ByteSource& src, ByteOrder order) {
    Layout lay;
    lay.segy = false;
    lay.order = order;
    lay.format = kIeeeFloat;
    const long long size = src.size();
    if (size == 0) throw FormatError("is empty");
    if (size < kTraceHeaderBytes)
        throw FormatError("not a trace file: " + std::to_string(size) +
                          " bytes, shorter than one 240-byte trace header");
    unsigned char first[kTraceHeaderBytes];
    if (!src.read(0, first, sizeof first)) throw FormatError("cannot read the header of record 1");
    const int ns = static_cast<std::int16_t>(load16(first + seg::offset::sample_count, order));
    if (ns < 1)
        throw FormatError(std::string("not a ") + order_name(order) +
                          " trace file: record 1 has sample count " + std::to_string(ns));
    if (!fills(size, kTraceHeaderBytes, 4, ns))
        throw FormatError(truncated(size, kTraceHeaderBytes, 4, ns, 0));
    lay.ns = ns;
    lay.first_count = static_cast<std::uint16_t>(ns);
    lay.stride = kTraceHeaderBytes + 4LL * ns;
    lay.total = size / lay.stride;
    return lay;
}

}  // namespace segyconv

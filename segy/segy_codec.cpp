#include "segy/segy_codec.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace segyconv {

std::uint16_t load16(const unsigned char* p, ByteOrder o) {
    return o == ByteOrder::big ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                               : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t load24(const unsigned char* p, ByteOrder o) {
    if (o == ByteOrder::big) return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

std::uint32_t load32(const unsigned char* p, ByteOrder o) {
    if (o == ByteOrder::big)
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

std::uint64_t load64(const unsigned char* p, ByteOrder o) {
    const std::uint64_t first = load32(p, o), second = load32(p + 4, o);
    return o == ByteOrder::big ? first << 32 | second : second << 32 | first;
}

void store16(unsigned char* p, ByteOrder o, std::uint16_t v) {
    const unsigned char hi = static_cast<unsigned char>(v >> 8), lo = static_cast<unsigned char>(v);
    p[0] = o == ByteOrder::big ? hi : lo;
    p[1] = o == ByteOrder::big ? lo : hi;
}

void store32(unsigned char* p, ByteOrder o, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        const int shift = o == ByteOrder::big ? 24 - 8 * k : 8 * k;
        p[k] = static_cast<unsigned char>(v >> shift);
    }
}

const char* order_name(ByteOrder o) { return o == ByteOrder::big ? "big-endian" : "little-endian"; }

int sample_bytes(int format) {
    switch (format) {
        case kInt8:
        case kUint8: return 1;
        case kInt16:
        case kUint16: return 2;
        case kInt24:
        case kUint24: return 3;
        case kIbmFloat:
        case kInt32:
        case kIeeeFloat:
        case kUint32: return 4;
        case kIeeeDouble:
        case kInt64:
        case kUint64: return 8;
        default: return 0;
    }
}

const char* format_name(int format) {
    switch (format) {
        case kIbmFloat: return "IBM float";
        case kInt32: return "32-bit integer";
        case kInt16: return "16-bit integer";
        case kIeeeFloat: return "IEEE float";
        case kIeeeDouble: return "IEEE double";
        case kInt24: return "24-bit integer";
        case kInt8: return "8-bit integer";
        case kInt64: return "64-bit integer";
        case kUint32: return "32-bit unsigned integer";
        case kUint16: return "16-bit unsigned integer";
        case kUint64: return "64-bit unsigned integer";
        case kUint24: return "24-bit unsigned integer";
        case kUint8: return "8-bit unsigned integer";
        default: return "unknown";
    }
}

bool ibm_to_float(std::uint32_t word, float& out) {
    const bool negative = (word >> 31) != 0;
    const int exponent = static_cast<int>((word >> 24) & 0x7fu);
    const std::uint32_t fraction = word & 0xffffffu;
    // value = fraction * 2^-24 * 16^(exponent - 64) = fraction * 2^(4 exponent - 280).
    // The fraction has at most 24 bits and the power lies within 2^-280 ..
    // 2^228, so the product is exact in double; the conversion to float is
    // then the only rounding (to nearest, ties to even, also into the
    // subnormal range).
    const double value = std::ldexp(static_cast<double>(fraction), 4 * exponent - 280);
    if (value > static_cast<double>(FLT_MAX)) return false;
    const float magnitude = static_cast<float>(value);
    out = negative ? -magnitude : magnitude;
    return true;
}

float integer_to_float(bool negative, std::uint64_t magnitude) {
    float f;
    if (magnitude < (std::uint64_t{1} << 24)) {
        f = static_cast<float>(static_cast<std::uint32_t>(magnitude));  // exact
    } else {
        // Keep the top 24 bits and round on the rest: above half up, below
        // half down, exactly half to the even neighbour. A carry into a 25th
        // bit gives 2^24 * 2^shift, still exact as a float.
        const int top = 63 - std::countl_zero(magnitude);
        const int shift = top - 23;
        std::uint64_t kept = magnitude >> shift;
        const std::uint64_t rest = magnitude & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (kept & 1u) != 0)) ++kept;
        f = std::ldexp(static_cast<float>(static_cast<std::uint32_t>(kept)), shift);
    }
    return negative ? -f : f;
}

bool double_to_float(double value, float& out) {
    // The conversion rounds to nearest, ties to even (IEEE arithmetic in its
    // default mode); a finite value rounding beyond FLT_MAX becomes infinite.
    const float f = static_cast<float>(value);
    if (std::isinf(f) && std::isfinite(value)) return false;
    out = f;
    return true;
}

int decode_samples(int format, ByteOrder order, const unsigned char* raw, int n, float* out) {
    switch (format) {
        case kIbmFloat:
            for (int i = 0; i < n; ++i)
                if (!ibm_to_float(load32(raw + 4 * i, order), out[i])) return i + 1;
            break;
        case kIeeeFloat:
            for (int i = 0; i < n; ++i) out[i] = std::bit_cast<float>(load32(raw + 4 * i, order));
            break;
        case kIeeeDouble:
            for (int i = 0; i < n; ++i)
                if (!double_to_float(std::bit_cast<double>(load64(raw + 8 * i, order)), out[i])) return i + 1;
            break;
        case kInt8:
            for (int i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<std::int8_t>(raw[i]));
            break;
        case kUint8:
            for (int i = 0; i < n; ++i) out[i] = static_cast<float>(raw[i]);
            break;
        case kInt16:
            for (int i = 0; i < n; ++i)
                out[i] = static_cast<float>(static_cast<std::int16_t>(load16(raw + 2 * i, order)));
            break;
        case kUint16:
            for (int i = 0; i < n; ++i) out[i] = static_cast<float>(load16(raw + 2 * i, order));
            break;
        case kInt24:
            for (int i = 0; i < n; ++i) {
                const std::uint32_t v = load24(raw + 3 * i, order);
                // Sign-extend bit 23; every 24-bit value is exact in float.
                const std::int32_t s =
                    static_cast<std::int32_t>(v) - static_cast<std::int32_t>((v & 0x800000u) << 1);
                out[i] = static_cast<float>(s);
            }
            break;
        case kUint24:
            for (int i = 0; i < n; ++i) out[i] = static_cast<float>(load24(raw + 3 * i, order));
            break;
        case kInt32:
            for (int i = 0; i < n; ++i) {
                const std::uint32_t v = load32(raw + 4 * i, order);
                const bool negative = (v >> 31) != 0;
                out[i] = integer_to_float(negative, negative ? 0u - v : v);
            }
            break;
        case kUint32:
            for (int i = 0; i < n; ++i) out[i] = integer_to_float(false, load32(raw + 4 * i, order));
            break;
        case kInt64:
            for (int i = 0; i < n; ++i) {
                const std::uint64_t v = load64(raw + 8 * i, order);
                const bool negative = (v >> 63) != 0;
                out[i] = integer_to_float(negative, negative ? 0u - v : v);
            }
            break;
        case kUint64:
            for (int i = 0; i < n; ++i) out[i] = integer_to_float(false, load64(raw + 8 * i, order));
            break;
        default: break;
    }
    return 0;
}

std::string describe_sample(int format, ByteOrder order, const unsigned char* p) {
    char text[48];
    if (format == kIeeeDouble)
        std::snprintf(text, sizeof text, "IEEE double value %.9g", std::bit_cast<double>(load64(p, order)));
    else if (format == kIbmFloat)
        std::snprintf(text, sizeof text, "IBM value %08X", static_cast<unsigned>(load32(p, order)));
    else
        std::snprintf(text, sizeof text, "%s value", format_name(format));
    return text;
}

// Input:  none.
// Output: the field table, built in order of position from the SEG-Y
//         revision 1 trace header layout.
// Notes:  Bytes 61-64 are one 32-bit field (segyio 1.8 has 16 bits there);
//         219-224, the source energy direction, are three 16-bit values
//         (segyio: a 32-bit "mantissa" and a 16-bit "exponent").
const std::array<HeaderField, 92> kTraceHeaderFields = [] {
    std::array<HeaderField, 92> t{};
    int n = 0;
    auto add = [&](int byte, int width) { t[static_cast<std::size_t>(n++)] = HeaderField{byte, width}; };
    // 1-28: trace sequence numbers, field record, channel, source point,
    // ensemble and trace within ensemble.
    for (int b = 1; b <= 25; b += 4) add(b, 4);
    // 29-36: trace identification, vertically and horizontally summed
    // traces, data use (the interval unit here).
    for (int b = 29; b <= 35; b += 2) add(b, 2);
    // 37-68: offset, receiver and source elevations, source depth, datum
    // elevations, water depths at source and receiver.
    for (int b = 37; b <= 65; b += 4) add(b, 4);
    add(69, 2);                                   // elevation scalar
    add(71, 2);                                   // coordinate scalar
    for (int b = 73; b <= 85; b += 4) add(b, 4);  // source and receiver x, y
    // 89-180: coordinate units through overtravel, all 16-bit.
    for (int b = 89; b <= 179; b += 2) add(b, 2);
    // 181-200: ensemble x, y, inline, crossline, shot point.
    for (int b = 181; b <= 197; b += 4) add(b, 4);
    add(201, 2);                                    // shot point scalar
    add(203, 2);                                    // trace value measurement unit
    add(205, 4);                                    // transduction constant mantissa
    for (int b = 209; b <= 217; b += 2) add(b, 2);  // exponent, unit, device, time scalar, source type
    // 219-224: source energy direction, three 16-bit values.
    for (int b = 219; b <= 223; b += 2) add(b, 2);
    add(225, 4);  // source measurement mantissa
    add(229, 2);  // source measurement exponent
    add(231, 2);  // source measurement unit
    add(233, 0);  // label: four characters, copied
    add(237, 0);  // unassigned, copied
    return t;
}();

void swap_header(const unsigned char* in, unsigned char* out) {
    for (std::size_t f = 0; f < kTraceHeaderFields.size(); ++f) {
        const int at = kTraceHeaderFields[f].byte - 1;
        const int width = kTraceHeaderFields[f].width;
        if (width == 0) {
            std::memcpy(out + at, in + at, 4);
        } else {
            for (int k = 0; k < width; ++k) out[at + k] = in[at + width - 1 - k];
        }
    }
}

std::string value16_text(std::uint16_t v) {
    if (v < 0x8000u) return std::to_string(v);
    return std::to_string(static_cast<std::int16_t>(v)) + " (" + std::to_string(v) + " read unsigned)";
}

std::string counted(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

unsigned char ebcdic_to_ascii(unsigned char c) {
    // Letters and digits come in runs; the signs one by one.
    static constexpr struct {
        unsigned char from, to;
        int n;
    } runs[] = {{0x81, 'a', 9}, {0x91, 'j', 9}, {0xA2, 's', 8}, {0xC1, 'A', 9},
                {0xD1, 'J', 9}, {0xE2, 'S', 8}, {0xF0, '0', 10}};
    for (const auto& r : runs)
        if (c >= r.from && c < r.from + r.n) return static_cast<unsigned char>(r.to + (c - r.from));
    static constexpr std::pair<unsigned char, char> signs[] = {
        {0x40, ' '}, {0x4B, '.'}, {0x4C, '<'}, {0x4D, '('}, {0x4E, '+'},  {0x4F, '|'}, {0x50, '&'},
        {0x5A, '!'}, {0x5B, '$'}, {0x5C, '*'}, {0x5D, ')'}, {0x5E, ';'},  {0x5F, '^'}, {0x60, '-'},
        {0x61, '/'}, {0x6A, '|'}, {0x6B, ','}, {0x6C, '%'}, {0x6D, '_'},  {0x6E, '>'}, {0x6F, '?'},
        {0x79, '`'}, {0x7A, ':'}, {0x7B, '#'}, {0x7C, '@'}, {0x7D, '\''}, {0x7E, '='}, {0x7F, '"'},
        {0xA1, '~'}, {0xBA, '['}, {0xBB, ']'}, {0xC0, '{'}, {0xD0, '}'},  {0xE0, '\\'}};
    for (const auto& [from, to] : signs)
        if (c == from) return static_cast<unsigned char>(to);
    return 0;
}

}  // namespace segyconv

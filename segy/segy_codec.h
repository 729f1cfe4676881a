// Byte-level coding of SEG-Y data: values in either byte order, the sample
// formats, and the trace header field table. Nothing here touches a file;
// the layout of a file (segy_layout.h) and the conversion (segy_convert.h)
// build on it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace segyconv {

enum class ByteOrder { big, little };

// Input:  p two, three, four or eight bytes; o their order.
// Output: the unsigned value they hold.
std::uint16_t load16(const unsigned char* p, ByteOrder o);
std::uint32_t load24(const unsigned char* p, ByteOrder o);
std::uint32_t load32(const unsigned char* p, ByteOrder o);
std::uint64_t load64(const unsigned char* p, ByteOrder o);

// Input:  v a value; o the byte order to store it in.
// Output: p[0..1] or p[0..3].
void store16(unsigned char* p, ByteOrder o, std::uint16_t v);
void store32(unsigned char* p, ByteOrder o, std::uint32_t v);

// Input:  o a byte order.
// Output: its name in messages ("big-endian", "little-endian").
const char* order_name(ByteOrder o);

// SEG-Y sample format codes (binary header bytes 3225-3226). Code 4, fixed
// point with gain, is obsolete and not read; 13 and 14 are not assigned.
constexpr int kIbmFloat = 1;
constexpr int kInt32 = 2;
constexpr int kInt16 = 3;
constexpr int kFixedPointGain = 4;
constexpr int kIeeeFloat = 5;
constexpr int kIeeeDouble = 6;
constexpr int kInt24 = 7;
constexpr int kInt8 = 8;
constexpr int kInt64 = 9;
constexpr int kUint32 = 10;
constexpr int kUint16 = 11;
constexpr int kUint64 = 12;
constexpr int kUint24 = 15;
constexpr int kUint8 = 16;

// Input:  format a sample format code.
// Output: bytes per sample of a format this converter reads (1, 2, 3, 4 or
//         8); 0 for any other code.
int sample_bytes(int format);

// Input:  format a sample format code.
// Output: its name in the summary line ("IBM float", "16-bit integer", ...),
//         "unknown" for a code this converter does not read.
const char* format_name(int format);

// Input:  word an IBM System/360 single-precision number (sign bit, 7-bit
//              excess-64 base-16 exponent, 24-bit fraction) as a 32-bit value.
// Output: out  the nearest float32 (ties to even), sign of zero kept.
//         Returns false, leaving out unchanged, when the magnitude lies beyond
//         the float32 range (the IBM range reaches about 7.2e75).
// Notes:  Unnormalised numbers (leading hex digit 0) are converted by value.
//         Every IBM number of float32 magnitude is exact except those below
//         2^-126, which are rounded to the subnormal grid of 2^-149.
bool ibm_to_float(std::uint32_t word, float& out);

// Input:  negative the sign; magnitude the absolute value of a whole number.
// Output: the float32 nearest to it, ties to even; 0 is +0.
// Notes:  Exact up to 2^24; every 64-bit magnitude lies within the float
//         range (2^64 rounds to 2^64).
float integer_to_float(bool negative, std::uint64_t magnitude);

// Input:  value an IEEE double.
// Output: out  the float32 nearest to it, ties to even; infinities and NaN
//              stay what they are. Returns false, leaving out unchanged, for
//              a finite value that rounds beyond the float32 range.
bool double_to_float(double value, float& out);

// Input:  raw    n samples of `format` in byte order `order`.
//         n      sample count (>= 0).
// Output: out    out[0..n-1], the samples as floats, each the float nearest
//                to the sample's exact value (ties to even). IEEE float
//                samples keep their bit patterns, NaN payloads included.
//         Returns 0, or the number (from 1) of the first sample that has no
//         float32 value (an IBM or IEEE double number beyond the float
//         range); the samples before it are converted.
// Notes:  sample_bytes(format) must be non-zero.
int decode_samples(int format, ByteOrder order, const unsigned char* raw, int n, float* out);

// Input:  format, order as for decode_samples; p one sample.
// Output: the sample's coded value for messages, e.g. "IBM value 7A123456"
//         or "IEEE double value 1e+39".
std::string describe_sample(int format, ByteOrder order, const unsigned char* p);

// One field of the SEG-Y revision 1 trace header: 1-based first byte and
// width in bytes. A width of 0 marks bytes copied as they are (the label at
// 233-236 and the unassigned bytes 237-240), never byte-swapped.
struct HeaderField {
    int byte;
    int width;
};

// Every byte 1..240 of the trace header belongs to exactly one entry, in
// order of position.
extern const std::array<HeaderField, 92> kTraceHeaderFields;

// Input:  in   240 header bytes in one byte order.
// Output: out  the same header in the other byte order: the bytes of every
//              field of kTraceHeaderFields reversed, copied bytes unchanged.
// Notes:  in and out must not overlap. Swapping twice gives the input back.
void swap_header(const unsigned char* in, unsigned char* out);

// Input:  v a 16-bit header value as stored.
// Output: the value for a message: "v" when it is below 32768, else its
//         signed reading followed by the unsigned one, e.g. "-25000 (40536
//         read unsigned)". SEG-Y writers differ on whether these fields are
//         signed, so a message shows both readings.
std::string value16_text(std::uint16_t v);

// Input:  c a byte of EBCDIC text (code page 037).
// Output: the ASCII character it stands for: blank, letters, digits and the
//         printable signs; 0 for a byte that is none of them.
unsigned char ebcdic_to_ascii(unsigned char c);

// Input:  n a count; one, many the noun in the singular and plural.
// Output: "n one" or "n many", for messages.
std::string counted(long long n, const char* one, const char* many);

}  // namespace segyconv

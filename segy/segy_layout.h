// Where the traces of an input file lie and how they are coded: the file
// headers of a SEG-Y file read as a careful reader reads them (byte order,
// revision, sample format, extended textual headers, additional trace
// headers, sample count checked against the file size), or the record layout
// of a trace file. Reads go through a ByteSource, so the same code serves
// files on disk and bytes in memory (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "fields/errors.h"
#include "segy/segy_codec.h"

namespace segyconv {

// An input that cannot be read as what it claims to be. The message names
// the problem (and the trace, sample or header bytes concerned), not the
// file: the caller adds its name.
class FormatError : public fields::InputError {
public:
    using fields::InputError::InputError;
};

// A file whose binary header reads as SEG-Y's but whose traces do not fit
// it (truncated, traces of different lengths, extra headers that do not
// fit): damaged SEG-Y, not another format.
class DamagedSegy : public FormatError {
public:
    using FormatError::FormatError;
};

// Random access to the bytes of an input.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Output: the number of bytes.
    virtual long long size() const = 0;
    // Input:  offset, n a range within 0..size().
    // Output: buf[0..n-1] the bytes there; false when they could not all be
    //         read.
    virtual bool read(long long offset, unsigned char* buf, std::size_t n) = 0;
};

// A ByteSource over bytes held in memory (not copied: they must outlive it).
class MemorySource : public ByteSource {
public:
    MemorySource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    long long size() const override { return static_cast<long long>(size_); }
    bool read(long long offset, unsigned char* buf, std::size_t n) override;

private:
    const unsigned char* data_;
    std::size_t size_;
};

constexpr int kFileHeaderBytes = 3600;  // textual (3200) and binary (400) header
constexpr int kTextualHeaderBytes = 3200;
constexpr int kTraceHeaderBytes = 240;

// The traces of an input: trace k (from 1) occupies bytes trace0 + (k-1)
// stride .. trace0 + k stride - 1: its 240-byte header, trace_extra further
// 240-byte headers, then ns samples of `format`.
struct Layout {
    bool segy = true;  // SEG-Y file (else the trace file layout)
    ByteOrder order = ByteOrder::big;
    int format = kIeeeFloat;
    int revision = 0;        // SEG-Y major revision (0, 1, 2)
    int minor_revision = 0;  // SEG-Y minor revision (byte 3502; 1 in 2.1)
    int textual_extra = 0;   // extended textual headers before trace 1
    // Revision 0: bytes 3505-3506 held this count, which the file does not
    // bear out (negative, or leaving no whole traces): read as none.
    int textual_ignored = 0;
    int trace_extra = 0;  // additional trace headers after each trace header
    // The count of additional trace headers was read from 2 bytes
    // (3507-3508, revision 2.1) rather than 4 (3507-3510, revision 2.0).
    bool trace_extra_16 = false;
    // A stanza of the extended textual headers that lays trace header fields
    // out anew, as written there (empty: none): such files are read with the
    // standard layout, or refused naming it.
    std::string layout_stanza;
    long long trace0 = 0;
    int ns = 0;
    long long stride = 0;
    long long total = 0;  // whole traces in the file
    // SEG-Y only: the binary header's interval (used where a trace says 0)
    // and the two sample counts the file states, with the one taken.
    std::uint16_t bin_interval = 0;
    long long bin_count = 0;          // binary header (0: none given)
    bool bin_count_extended = false;  // ... from bytes 3269-3272 (else 3221-3222)
    std::uint16_t first_count = 0;    // header of trace 1 (0: none given)
    bool count_from_binary = true;    // ns is bin_count (else first_count)
};

// Input:  src       the bytes of a file said to be SEG-Y.
//         forced    the byte order to use, or none to find it (byte-order
//                   constant of bytes 3297-3300, else the format code).
// Output: its layout. The sample count is the one of the binary header and
//         the header of trace 1 that fills the file with whole traces (the
//         binary header's when both do); extended textual headers (bytes
//         3505-3506, any revision; -1: up to the ((SEG: EndText)) stanza,
//         spelt with any blanks and case, ASCII or EBCDIC; in revision 0,
//         where the field is not defined, a count the file does not bear
//         out is read as none) are skipped, and in revision 2 the
//         additional trace headers (bytes 3507-3510 in 2.0, 3507-3508 in
//         2.1), a first-trace offset (bytes 3521-3528) and an extended
//         sample count (bytes 3269-3272) are honoured.
// Notes:  Throws FormatError naming the cause: not SEG-Y, an unsupported
//         format code, pairwise byte order, data trailer records, a sample
//         count that no trace file holds, traces of different lengths, a
//         truncated file, additional headers or extended textual headers
//         that do not fit the file, a count of -1 without its stanza, a
//         stanza redefining trace header fields when the traces do not fit
//         the standard layout.
Layout find_segy_layout(ByteSource& src, std::optional<ByteOrder> forced);

// Input:  src the bytes of a trace file; order its byte order.
// Output: its layout (ns from record 1, IEEE float samples, no file header).
// Notes:  Throws FormatError for an empty file, one shorter than a header,
//         a record 1 sample count below 1, a truncated file.
Layout find_trace_file_layout(ByteSource& src, ByteOrder order);

}  // namespace segyconv

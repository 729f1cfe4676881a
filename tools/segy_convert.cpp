#include "tools/segy_convert.h"

#include <fcntl.h>
#include <segyio/segy.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <system_error>

#include "seg/seg.h"

namespace segyconv {

namespace {

// The positions this converter relies on, checked against segyio's names for
// them: segyio calls bytes 35-36 "data use" (here the interval unit), 41-44
// the receiver group elevation, 71-72 the source/group scalar (the coordinate
// scalar), 81-88 the group coordinates and 233-236 the first unassigned word
// (here the label).
static_assert(SEGY_TR_DATA_USE - 1 == seg::offset::interval_unit);
static_assert(SEGY_TR_RECV_GROUP_ELEV - 1 == seg::offset::receiver_elevation);
static_assert(SEGY_TR_SOURCE_SURF_ELEV - 1 == seg::offset::source_surface_elevation);
static_assert(SEGY_TR_SOURCE_DEPTH - 1 == seg::offset::source_depth);
static_assert(SEGY_TR_ELEV_SCALAR - 1 == seg::offset::elevation_scalar);
static_assert(SEGY_TR_SOURCE_GROUP_SCALAR - 1 == seg::offset::coordinate_scalar);
static_assert(SEGY_TR_SOURCE_X - 1 == seg::offset::source_x);
static_assert(SEGY_TR_SOURCE_Y - 1 == seg::offset::source_y);
static_assert(SEGY_TR_GROUP_X - 1 == seg::offset::receiver_x);
static_assert(SEGY_TR_GROUP_Y - 1 == seg::offset::receiver_y);
static_assert(SEGY_TR_SAMPLE_COUNT - 1 == seg::offset::sample_count);
static_assert(SEGY_TR_SAMPLE_INTER - 1 == seg::offset::sample_interval);
static_assert(SEGY_TR_YEAR_DATA_REC - 1 == seg::offset::year);
static_assert(SEGY_TR_DAY_OF_YEAR - 1 == seg::offset::day_of_year);
static_assert(SEGY_TR_UNASSIGNED1 - 1 == seg::offset::label);

constexpr int kFileHeaderBytes = SEGY_TEXT_HEADER_SIZE + SEGY_BINARY_HEADER_SIZE;  // 3600
constexpr int kTraceHeaderBytes = SEGY_TRACE_HEADER_SIZE;                          // 240

// 0-based offsets of the binary header fields read or written, within the
// 400-byte binary header.
constexpr int kBinInterval = SEGY_BIN_INTERVAL - 3201;
constexpr int kBinSamples = SEGY_BIN_SAMPLES - 3201;
constexpr int kBinFormat = SEGY_BIN_FORMAT - 3201;
constexpr int kBinRevision = SEGY_BIN_SEGY_REVISION - 3201;
constexpr int kBinExtHeaders = SEGY_BIN_EXT_HEADERS - 3201;

// Input:  p two or four bytes; o their order.
// Output: the unsigned value.
std::uint16_t load16(const unsigned char* p, ByteOrder o) {
    return o == ByteOrder::big ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                               : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}
std::uint32_t load32(const unsigned char* p, ByteOrder o) {
    if (o == ByteOrder::big)
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Input:  v a value; o the byte order to store it in.
// Output: p[0..1] or p[0..3].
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

// Input:  o a byte order.
// Output: its name in messages.
const char* order_name(ByteOrder o) {
    return o == ByteOrder::big ? "big-endian" : "little-endian";
}

// Input:  format a SEG-Y sample format code.
// Output: its name in the summary line.
const char* format_name(int format) {
    switch (format) {
        case kIbmFloat:
            return "IBM float";
        case kInt32:
            return "32-bit integer";
        case kInt16:
            return "16-bit integer";
        case kIeeeFloat:
            return "IEEE float";
        default:
            return "unknown";
    }
}

// Input:  file a file name; what the problem.
// Output: the error to throw, naming the file.
ConvertError fail(const std::string& file, const std::string& what) {
    return ConvertError(file + ": " + what);
}

// An open segyio file, closed when the object goes.
class SegyFile {
public:
    // Input:  path, mode as for fopen.
    // Notes:  Throws ConvertError when the file cannot be opened.
    SegyFile(const std::string& path, const char* mode) : path_(path) {
        errno = 0;
        fp_ = segy_open(path.c_str(), mode);
        if (!fp_) {
            const int e = errno;
            throw fail(path,
                       std::string("cannot open: ") + (e ? std::strerror(e) : "segyio could not open it"));
        }
    }
    // Input:  none. Output: the file closed, errors ignored (failure path).
    ~SegyFile() {
        if (fp_) segy_close(fp_);
    }
    SegyFile(const SegyFile&) = delete;
    SegyFile& operator=(const SegyFile&) = delete;

    segy_file* get() const { return fp_; }
    const std::string& path() const { return path_; }

    // Input:  none.
    // Output: the file closed and flushed.
    // Notes:  Throws ConvertError when the last writes fail.
    void close() {
        segy_file* fp = fp_;
        fp_ = nullptr;
        if (fp && segy_close(fp) != SEGY_OK) throw fail(path_, "cannot be written (closing failed)");
    }

private:
    std::string path_;
    segy_file* fp_ = nullptr;
};

// The output file under construction: a temporary file beside the final name,
// removed unless committed. Keeping the final name untouched until the output
// is complete means a failed conversion never leaves a partial file that dvel
// would read as a shorter gather.
class TempOutput {
public:
    // Input:  final_path the output file name.
    // Output: a new, empty temporary file in the same directory, open as fd().
    // Notes:  Throws ConvertError when it cannot be created.
    explicit TempOutput(const std::string& final_path) : final_(final_path) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp_ = final_ + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd_ >= 0) return;
            if (errno != EEXIST) break;
        }
        const int e = errno;
        temp_.clear();
        throw fail(final_, std::string("cannot be created: ") + std::strerror(e));
    }
    // Input:  none. Output: the temporary removed unless committed.
    ~TempOutput() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_.empty()) std::remove(temp_.c_str());
    }
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    const std::string& temp_path() const { return temp_; }
    // Input:  none.
    // Output: the open descriptor, handed over to the caller (who closes it).
    int release_fd() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Input:  none; the temporary file complete and closed.
    // Output: the temporary renamed to the final name.
    void commit() {
        if (std::rename(temp_.c_str(), final_.c_str()) != 0)
            throw fail(final_, std::string("cannot be written: ") + std::strerror(errno));
        temp_.clear();
    }

private:
    std::string final_;
    std::string temp_;
    int fd_ = -1;
};

// An input opened for conversion: where its traces are and how they are coded.
struct Input {
    InputFormat kind = InputFormat::segy;
    ByteOrder order = ByteOrder::big;
    int format = kIeeeFloat;
    long trace0 = 0;       // byte offset of trace 1
    int ns = 0;            // samples per trace (layout of the file)
    int bsize = 0;         // sample bytes per trace
    int total = 0;         // traces in the file
    int bin_interval = 0;  // SEG-Y binary header interval, microseconds
};

// Input:  code a format code as read in one byte order.
// Output: whether it is one of the SEG-Y format codes (1..16).
bool plausible_format(std::uint16_t code) {
    return code >= 1 && code <= 16;
}

// Input:  fp the open input; in.trace0, in.bsize set; path for messages.
// Output: in.total, the number of whole traces.
// Notes:  Throws ConvertError when the file ends inside a trace.
void count_traces(segy_file* fp, Input& in, const std::string& path, long long size) {
    int n = 0;
    const int rc = segy_traces(fp, &n, in.trace0, in.bsize);
    const long long trace_bytes = kTraceHeaderBytes + static_cast<long long>(in.bsize);
    if (rc == SEGY_TRACE_SIZE_MISMATCH || (rc == SEGY_OK && in.trace0 + n * trace_bytes != size)) {
        const long long whole = (size - in.trace0) / trace_bytes;
        std::ostringstream msg;
        msg << "truncated: the file ends inside trace " << whole + 1 << " (" << size - in.trace0
            << " bytes of traces are not a whole number of " << trace_bytes << "-byte traces of " << in.ns
            << " samples)";
        throw fail(path, msg.str());
    }
    if (rc != SEGY_OK) throw fail(path, "cannot read the traces (segyio error " + std::to_string(rc) + ")");
    in.total = n;
}

// Input:  opt the options; fp the open input, of `size` bytes.
// Output: the layout of a SEG-Y input.
// Notes:  Throws ConvertError for a file that is not SEG-Y, an unsupported
//         format code, a sample count of 0 or above 32767, a truncated file.
Input open_segy(const Options& opt, segy_file* fp, long long size) {
    const std::string& path = opt.in;
    if (size < kFileHeaderBytes)
        throw fail(path, "not a SEG-Y file: " + std::to_string(size) +
                             " bytes, shorter than the 3600-byte file header");
    unsigned char bin[SEGY_BINARY_HEADER_SIZE];
    if (segy_binheader(fp, reinterpret_cast<char*>(bin)) != SEGY_OK)
        throw fail(path, "cannot read the binary file header");

    // The byte order shows in the format code: in the wrong order a code of
    // 1..16 reads as a multiple of 256.
    Input in;
    in.kind = InputFormat::segy;
    const std::uint16_t big = load16(bin + kBinFormat, ByteOrder::big);
    const std::uint16_t little = load16(bin + kBinFormat, ByteOrder::little);
    if (opt.byte_order_given) {
        in.order = opt.byte_order;
    } else if (plausible_format(big)) {
        in.order = ByteOrder::big;
    } else if (plausible_format(little)) {
        in.order = ByteOrder::little;
    } else {
        char bytes[16];
        std::snprintf(bytes, sizeof bytes, "%02X %02X", bin[kBinFormat], bin[kBinFormat + 1]);
        throw fail(path, std::string("not a SEG-Y file: the sample format code (bytes 3225-3226: ") + bytes +
                             ") is not a format code in either byte order");
    }
    in.format = load16(bin + kBinFormat, in.order);
    if (sample_bytes(in.format) == 0)
        throw fail(path, "unsupported sample format code " + std::to_string(in.format) + " (" +
                             order_name(in.order) +
                             "); supported: 1 IBM float, 2 32-bit integer, 3 16-bit integer, "
                             "5 IEEE float");

    // Revision 1 may put extended textual headers before the first trace.
    const std::uint16_t revision = load16(bin + kBinRevision, in.order);
    int extended = 0;
    if (revision >= 0x0100) {
        extended = static_cast<std::int16_t>(load16(bin + kBinExtHeaders, in.order));
        if (extended < 0) throw fail(path, "a variable number of extended textual headers is not supported");
    }
    in.trace0 = kFileHeaderBytes + 3200L * extended;
    if (size <= in.trace0) throw fail(path, "holds no traces");
    if (size < in.trace0 + kTraceHeaderBytes)
        throw fail(path, "truncated: the file ends inside the header of trace 1");

    unsigned char first[kTraceHeaderBytes];
    if (segy_traceheader(fp, 0, reinterpret_cast<char*>(first), in.trace0, 1) != SEGY_OK)
        throw fail(path, "cannot read the header of trace 1");
    const int bin_ns = load16(bin + kBinSamples, in.order);
    in.ns = bin_ns > 0 ? bin_ns : load16(first + seg::offset::sample_count, in.order);
    if (in.ns == 0)
        throw fail(path,
                   "sample count is 0 in the binary header (bytes 3221-3222) and in the header "
                   "of trace 1 (bytes 115-116)");
    if (in.ns > seg::kMaxSamples)
        throw fail(path, std::to_string(in.ns) + " samples per trace: a trace file holds at most 32767");
    in.bin_interval = load16(bin + kBinInterval, in.order);
    in.bsize = in.ns * sample_bytes(in.format);
    count_traces(fp, in, path, size);
    return in;
}

// Input:  opt the options; fp the open input, of `size` bytes.
// Output: the layout of a headerless trace file (little- or big-endian).
// Notes:  Throws ConvertError for a file without a whole record 1 header, a
//         sample count of record 1 below 1, a truncated file.
Input open_trace_file(const Options& opt, segy_file* fp, long long size) {
    const std::string& path = opt.in;
    Input in;
    in.kind = opt.input;
    in.order = opt.input == InputFormat::be_seg ? ByteOrder::big : ByteOrder::little;
    in.format = kIeeeFloat;
    in.trace0 = 0;
    if (size == 0) throw fail(path, "is empty");
    if (size < kTraceHeaderBytes)
        throw fail(path, "not a trace file: " + std::to_string(size) +
                             " bytes, shorter than one 240-byte trace header");
    unsigned char first[kTraceHeaderBytes];
    if (segy_traceheader(fp, 0, reinterpret_cast<char*>(first), 0, 1) != SEGY_OK)
        throw fail(path, "cannot read the header of record 1");
    in.ns = static_cast<std::int16_t>(load16(first + seg::offset::sample_count, in.order));
    if (in.ns < 1)
        throw fail(path, std::string("not a ") + order_name(in.order) +
                             " trace file: record 1 has sample count " + std::to_string(in.ns));
    in.bsize = 4 * in.ns;
    count_traces(fp, in, path, size);
    return in;
}

// Input:  opt the options; the range of traces asked for.
// Output: the 0-based index of the first trace and the number to convert.
// Notes:  Throws ConvertError when the range reaches beyond the file.
void select_range(const Options& opt, const Input& in, int& start, int& count) {
    if (opt.first > in.total)
        throw fail(opt.in, "--first " + std::to_string(opt.first) + ": the file holds only " +
                               std::to_string(in.total) + " traces");
    start = opt.first - 1;
    count = opt.count > 0 ? opt.count : in.total - start;
    if (count > in.total - start)
        throw fail(opt.in, "--first " + std::to_string(opt.first) + " --count " + std::to_string(opt.count) +
                               ": the file holds only " + std::to_string(in.total) + " traces");
}

// Input:  trace the trace number (from 1); raw_count, raw_interval the
//         sample count and interval of its SEG-Y header; in the file layout.
// Output: the sample interval and unit to store in the trace file header.
// Notes:  A count or interval of 0 falls back to the binary header. Throws
//         ConvertError for a trace of a different length (fixed-length
//         traces only), an interval of 0 in both headers, and an interval
//         of more than 32767 us that is not a whole number of milliseconds.
void trace_interval(const std::string& path, int trace, const Input& in, int raw_count, int raw_interval,
                    std::uint16_t& interval, std::uint16_t& unit) {
    const int count = raw_count > 0 ? raw_count : in.ns;
    if (count != in.ns)
        throw fail(path, "trace " + std::to_string(trace) + ": sample count " + std::to_string(count) +
                             " differs from the file's " + std::to_string(in.ns) +
                             " (traces of different lengths are not supported)");
    const int us = raw_interval > 0 ? raw_interval : in.bin_interval;
    if (us == 0)
        throw fail(path, "trace " + std::to_string(trace) +
                             ": sample interval is 0 in its header and in the binary header");
    if (us <= 32767) {
        interval = static_cast<std::uint16_t>(us);
        unit = 1;
    } else if (us % 1000 == 0) {
        interval = static_cast<std::uint16_t>(us / 1000);
        unit = 2;
    } else {
        throw fail(path, "trace " + std::to_string(trace) + ": sample interval " + std::to_string(us) +
                             " us does not fit a trace file (above 32767 us and not whole "
                             "milliseconds)");
    }
}

// Input:  path, trace (from 1), sample (from 1), value the IBM word.
// Output: the error for an IBM sample beyond the float range.
ConvertError beyond_float(const std::string& path, int trace, int sample, std::uint32_t value) {
    char word[16];
    std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(value));
    return fail(path, "trace " + std::to_string(trace) + " sample " + std::to_string(sample) +
                          ": IBM value " + word + " lies beyond the float32 range");
}

// Input:  opt, in an open SEG-Y or big-endian trace file input.
// Output: the trace file opt.out (through a temporary) and the summary.
Summary write_trace_file(const Options& opt, segy_file* fp, const Input& in) {
    int start = 0, count = 0;
    select_range(opt, in, start, count);

    TempOutput temp(opt.out);
    const int fd = temp.release_fd();
    std::FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        const int e = errno;
        ::close(fd);
        throw fail(opt.out, std::string("cannot be created: ") + std::strerror(e));
    }
    struct Closer {
        std::FILE*& f;
        ~Closer() {
            if (f) std::fclose(f);
        }
    } closer{out};

    const int record_bytes = kTraceHeaderBytes + 4 * in.ns;
    std::vector<unsigned char> header(kTraceHeaderBytes);
    std::vector<unsigned char> raw(static_cast<std::size_t>(in.bsize));
    std::vector<float> samples(static_cast<std::size_t>(in.ns));
    std::vector<unsigned char> record(static_cast<std::size_t>(record_bytes));
    unsigned char* rec = record.data();

    Summary sum;
    sum.total = in.total;
    sum.ns = in.ns;
    sum.order = in.order;
    sum.format = in.format;
    for (int k = 0; k < count; ++k) {
        const int t = start + k;  // segyio counts traces from 0
        const int trace = t + 1;
        if (segy_traceheader(fp, t, reinterpret_cast<char*>(header.data()), in.trace0, in.bsize) != SEGY_OK ||
            segy_readtrace(fp, t, raw.data(), in.trace0, in.bsize) != SEGY_OK)
            throw fail(opt.in, "cannot read trace " + std::to_string(trace));

        if (in.order == ByteOrder::big)
            swap_header(header.data(), rec);
        else
            std::memcpy(rec, header.data(), kTraceHeaderBytes);

        std::uint16_t interval = 0, unit = 1;
        if (in.kind == InputFormat::segy) {
            trace_interval(opt.in, trace, in, load16(header.data() + seg::offset::sample_count, in.order),
                           load16(header.data() + seg::offset::sample_interval, in.order), interval, unit);
            store16(rec + seg::offset::sample_count, ByteOrder::little, static_cast<std::uint16_t>(in.ns));
            store16(rec + seg::offset::sample_interval, ByteOrder::little, interval);
            store16(rec + seg::offset::interval_unit, ByteOrder::little, unit);
        } else {
            // A trace file's header already has this system's meaning: only
            // its byte order changes. Its own sample count may be below the
            // record's, as segout writes it, but not above.
            const int own =
                static_cast<std::int16_t>(load16(header.data() + seg::offset::sample_count, in.order));
            if (own < 1 || own > in.ns)
                throw fail(opt.in, "record " + std::to_string(trace) + ": sample count " +
                                       std::to_string(own) + " is outside 1.." + std::to_string(in.ns));
            interval =
                static_cast<std::uint16_t>(load16(header.data() + seg::offset::sample_interval, in.order));
            unit = load16(header.data() + seg::offset::interval_unit, in.order);
        }
        if (k == 0) {
            sum.interval = static_cast<std::int16_t>(interval);
            sum.interval_ms = static_cast<std::int16_t>(unit) > 1;
        }

        const int bad = decode_samples(in.format, in.order, raw.data(), in.ns, samples.data());
        if (bad != 0)
            throw beyond_float(opt.in, trace, bad,
                               load32(raw.data() + static_cast<std::ptrdiff_t>(bad - 1) * 4, in.order));
        const float* s = samples.data();
        unsigned char* dst = rec + kTraceHeaderBytes;
        for (int i = 0; i < in.ns; ++i)
            store32(dst + 4 * i, ByteOrder::little, std::bit_cast<std::uint32_t>(s[i]));

        if (std::fwrite(rec, 1, static_cast<std::size_t>(record_bytes), out) !=
            static_cast<std::size_t>(record_bytes))
            throw fail(opt.out, std::string("cannot be written: ") + std::strerror(errno));
    }
    std::FILE* f = out;
    out = nullptr;
    if (std::fclose(f) != 0) throw fail(opt.out, std::string("cannot be written: ") + std::strerror(errno));
    temp.commit();
    sum.traces = count;
    return sum;
}

// Input:  ns, interval_us, traces, source the input name.
// Output: the 3200-character textual header (ASCII; segyio writes it in
//         EBCDIC): forty 80-column card images "C 1" .. "C40".
std::string textual_header(int ns, int interval_us, int traces, const std::string& source) {
    std::string cards[40];
    cards[0] = "SEG-Y REV1 WRITTEN BY SEGY2SEG FROM TRACE FILE " + source;
    cards[1] = "SAMPLE FORMAT 5 (IEEE FLOAT), " + std::to_string(ns) + " SAMPLES PER TRACE, INTERVAL " +
               std::to_string(interval_us) + " US";
    cards[2] = std::to_string(traces) + " TRACES, FIXED LENGTH";
    cards[3] = "TRACE HEADERS: SEG-Y REV1 LAYOUT, LABEL IN BYTES 233-236";
    cards[38] = "SEG Y REV1";
    cards[39] = "END TEXTUAL HEADER";
    std::string text;
    for (int i = 0; i < 40; ++i) {
        char head[5];
        std::snprintf(head, sizeof head, "C%2d ", i + 1);
        std::string card = head + cards[i];
        card.resize(80, ' ');
        text += card;
    }
    return text;
}

// Input:  opt, in an open trace file input (little- or big-endian).
// Output: the SEG-Y file opt.out (through a temporary) and the summary.
Summary write_segy(const Options& opt, segy_file* fp, const Input& in) {
    int start = 0, count = 0;
    select_range(opt, in, start, count);

    TempOutput temp(opt.out);
    ::close(temp.release_fd());
    SegyFile out(temp.temp_path(), "r+b");

    std::vector<unsigned char> header(kTraceHeaderBytes);
    std::vector<unsigned char> trace_header(kTraceHeaderBytes);
    std::vector<unsigned char> raw(static_cast<std::size_t>(in.bsize));
    std::vector<float> samples(static_cast<std::size_t>(in.ns));

    Summary sum;
    sum.total = in.total;
    sum.ns = in.ns;
    sum.order = in.order;
    sum.format = in.format;
    const int bsize = 4 * in.ns;
    for (int k = 0; k < count; ++k) {
        const int t = start + k;
        const int trace = t + 1;
        if (segy_traceheader(fp, t, reinterpret_cast<char*>(header.data()), in.trace0, in.bsize) != SEGY_OK ||
            segy_readtrace(fp, t, raw.data(), in.trace0, in.bsize) != SEGY_OK)
            throw fail(opt.in, "cannot read record " + std::to_string(trace));

        // The interval in the unit the record's header names, made
        // microseconds as SEG-Y has it (an unsigned 16-bit count there).
        const int unit =
            static_cast<std::int16_t>(load16(header.data() + seg::offset::interval_unit, in.order));
        const int value =
            static_cast<std::int16_t>(load16(header.data() + seg::offset::sample_interval, in.order));
        const long us = unit > 1 ? 1000L * value : value;
        if (value < 0 || us > 65535)
            throw fail(opt.in, "record " + std::to_string(trace) + ": sample interval " +
                                   std::to_string(value) + (unit > 1 ? " ms" : " us") +
                                   " cannot be written to SEG-Y (0..65535 us)");

        if (k == 0) {
            sum.interval = static_cast<int>(us);
            sum.interval_ms = false;
            std::string text = textual_header(in.ns, static_cast<int>(us), count,
                                              std::filesystem::path(opt.in).filename().string());
            if (segy_write_textheader(out.get(), 0, text.c_str()) != SEGY_OK)
                throw fail(opt.out, "cannot write the textual header");
            char bin[SEGY_BINARY_HEADER_SIZE] = {};
            segy_set_bfield(bin, SEGY_BIN_INTERVAL, static_cast<int>(us));
            segy_set_bfield(bin, SEGY_BIN_SAMPLES, in.ns);
            segy_set_bfield(bin, SEGY_BIN_FORMAT, SEGY_IEEE_FLOAT_4_BYTE);
            segy_set_bfield(bin, SEGY_BIN_SEGY_REVISION, 0x0100);
            segy_set_bfield(bin, SEGY_BIN_TRACE_FLAG, 1);
            segy_set_bfield(bin, SEGY_BIN_EXT_HEADERS, 0);
            if (segy_write_binheader(out.get(), bin) != SEGY_OK)
                throw fail(opt.out, "cannot write the binary header");
        }

        if (in.order == ByteOrder::little)
            swap_header(header.data(), trace_header.data());
        else
            std::memcpy(trace_header.data(), header.data(), kTraceHeaderBytes);
        // Every trace carries the file's sample count: SEG-Y traces here are
        // fixed-length, whatever count a shorter record claimed.
        store16(trace_header.data() + seg::offset::sample_count, ByteOrder::big,
                static_cast<std::uint16_t>(in.ns));
        store16(trace_header.data() + seg::offset::sample_interval, ByteOrder::big,
                static_cast<std::uint16_t>(us));

        decode_samples(kIeeeFloat, in.order, raw.data(), in.ns, samples.data());
        segy_from_native(SEGY_IEEE_FLOAT_4_BYTE, in.ns, samples.data());
        int rc = segy_write_traceheader(out.get(), k, reinterpret_cast<const char*>(trace_header.data()),
                                        kFileHeaderBytes, bsize);
        if (rc == SEGY_OK) rc = segy_writetrace(out.get(), k, samples.data(), kFileHeaderBytes, bsize);
        if (rc != SEGY_OK)
            throw fail(opt.out, "cannot be written (segyio error " + std::to_string(rc) + " at trace " +
                                    std::to_string(k + 1) + ")");
    }
    out.close();
    temp.commit();
    sum.traces = count;
    return sum;
}

// Input:  text an option value; option its name.
// Output: the whole number it holds, within lo..hi.
// Notes:  Throws UsageError when it is not a whole number or out of range.
int whole_number(const std::string& text, const std::string& option, int lo, int hi) {
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec == std::errc::invalid_argument || p != end)
        throw UsageError(option + ": '" + text + "' is not a whole number");
    if (ec == std::errc::result_out_of_range || v < lo || v > hi)
        throw UsageError(option + ": " + text + " is outside " + std::to_string(lo) + ".." +
                         std::to_string(hi));
    return v;
}

}  // namespace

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

int sample_bytes(int format) {
    switch (format) {
        case kIbmFloat:
        case kInt32:
        case kIeeeFloat:
            return 4;
        case kInt16:
            return 2;
        default:
            return 0;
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

int decode_samples(int format, ByteOrder order, const unsigned char* raw, int n, float* out) {
    switch (format) {
        case kIbmFloat:
            for (int i = 0; i < n; ++i)
                if (!ibm_to_float(load32(raw + 4 * i, order), out[i])) return i + 1;
            break;
        case kInt32:
            for (int i = 0; i < n; ++i)
                out[i] = static_cast<float>(static_cast<std::int32_t>(load32(raw + 4 * i, order)));
            break;
        case kInt16:
            for (int i = 0; i < n; ++i)
                out[i] = static_cast<float>(static_cast<std::int16_t>(load16(raw + 2 * i, order)));
            break;
        default:  // IEEE float
            for (int i = 0; i < n; ++i) out[i] = std::bit_cast<float>(load32(raw + 4 * i, order));
            break;
    }
    return 0;
}

std::string help_text() {
    return "usage: segy2seg [options] INPUT OUTPUT\n"
           "\n"
           "Converts a SEG-Y file into a trace file that dvel reads (little-endian\n"
           "240-byte trace headers in the SEG-Y revision 1 layout, IEEE float samples),\n"
           "or, with --to-segy, a trace file into a SEG-Y revision 1 file.\n"
           "\n"
           "SEG-Y input: revision 0 or 1, fixed-length traces, sample format 1 (IBM\n"
           "float), 2 (32-bit integer), 3 (16-bit integer) or 5 (IEEE float), either byte\n"
           "order. Every trace header field is kept; sample count and interval come from\n"
           "each trace header (from the binary header when a trace holds 0), and bytes\n"
           "35-36 are set to the interval unit (1: microseconds; 2: milliseconds, for\n"
           "intervals above 32767 us).\n"
           "\n"
           "options:\n"
           "  --first N             first trace to convert, from 1 (default 1)\n"
           "  --count M             number of traces to convert (default: to the end)\n"
           "  --input-format F      segy (default), be-seg (big-endian trace file, no\n"
           "                        file header) or, with --to-segy, seg (default) or be-seg\n"
           "  --byte-order B        big or little: byte order of a SEG-Y input\n"
           "                        (default: found from the binary header's format code)\n"
           "  --to-segy             write SEG-Y revision 1, IEEE float samples (format 5)\n"
           "  -h, --help            this text\n"
           "\n"
           "The output is written to a temporary file beside OUTPUT and renamed at the\n"
           "end; on failure nothing is left. Exit status: 0 done, 1 failure (message on\n"
           "standard error).\n";
}

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> names;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            names.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            o.help = true;
            continue;
        }
        std::string name = a, value;
        bool has_value = false;
        if (const auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        if (name == "--to-segy") {
            if (has_value) throw UsageError("--to-segy takes no value");
            o.to_segy = true;
            continue;
        }
        if (name != "--first" && name != "--count" && name != "--input-format" && name != "--byte-order")
            throw UsageError("unknown option " + name);
        if (!has_value) {
            if (i + 1 >= args.size()) throw UsageError(name + ": a value is required");
            value = args[++i];
        }
        if (name == "--first") {
            o.first = whole_number(value, name, 1, 2147483647);
        } else if (name == "--count") {
            o.count = whole_number(value, name, 1, 2147483647);
        } else if (name == "--input-format") {
            if (value == "segy")
                o.input = InputFormat::segy;
            else if (value == "seg")
                o.input = InputFormat::seg;
            else if (value == "be-seg")
                o.input = InputFormat::be_seg;
            else
                throw UsageError("--input-format: '" + value + "' is not segy, seg or be-seg");
            o.input_given = true;
        } else {
            if (value == "big")
                o.byte_order = ByteOrder::big;
            else if (value == "little")
                o.byte_order = ByteOrder::little;
            else
                throw UsageError("--byte-order: '" + value + "' is not big or little");
            o.byte_order_given = true;
        }
    }
    if (o.help) return o;
    if (!o.input_given) o.input = o.to_segy ? InputFormat::seg : InputFormat::segy;
    if (o.to_segy && o.input == InputFormat::segy)
        throw UsageError("--input-format segy: with --to-segy the input is a trace file (seg or be-seg)");
    if (!o.to_segy && o.input == InputFormat::seg)
        throw UsageError(
            "--input-format seg: the input is already a trace file (add --to-segy to "
            "write SEG-Y)");
    if (o.byte_order_given && o.input != InputFormat::segy)
        throw UsageError("--byte-order: only for SEG-Y input");
    if (names.size() != 2)
        throw UsageError(names.size() < 2 ? "an input and an output file name are required"
                                          : "too many file names: '" + names[2] + "'");
    o.in = names[0];
    o.out = names[1];
    return o;
}

Summary convert(const Options& opt) {
    std::error_code ec;
    const auto status = std::filesystem::status(opt.in, ec);
    if (ec || !std::filesystem::exists(status))
        throw fail(opt.in, "cannot open: " + (ec ? ec.message() : std::string("no such file")));
    if (!std::filesystem::is_regular_file(status)) throw fail(opt.in, "cannot open: not a regular file");
    const auto size = std::filesystem::file_size(opt.in, ec);
    if (ec) throw fail(opt.in, "cannot open: " + ec.message());

    SegyFile file(opt.in, "rb");
    const long long bytes = static_cast<long long>(size);
    const Input in = opt.input == InputFormat::segy ? open_segy(opt, file.get(), bytes)
                                                    : open_trace_file(opt, file.get(), bytes);
    return opt.to_segy ? write_segy(opt, file.get(), in) : write_trace_file(opt, file.get(), in);
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options opt;
    try {
        opt = parse_options(args);
    } catch (const UsageError& e) {
        err << "segy2seg: " << e.what() << "\n(segy2seg --help shows the usage)\n";
        return 1;
    }
    if (opt.help) {
        out << help_text();
        return 0;
    }
    try {
        const Summary s = convert(opt);
        out << "segy2seg: " << opt.in << " (";
        if (opt.input == InputFormat::segy)
            out << order_name(s.order) << " SEG-Y, " << format_name(s.format) << " samples";
        else
            out << order_name(s.order) << " trace file";
        out << ", " << s.total << " traces): wrote traces " << opt.first << "-" << opt.first + s.traces - 1
            << " (" << s.traces << " traces of " << s.ns << " samples, interval " << s.interval
            << (s.interval_ms ? " ms" : " us") << ") to " << opt.out
            << (opt.to_segy ? " as SEG-Y rev 1, IEEE float" : "") << "\n";
    } catch (const ConvertError& e) {
        err << "segy2seg: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "segy2seg: " << opt.in << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace segyconv

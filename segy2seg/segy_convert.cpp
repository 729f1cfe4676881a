#include "segy2seg/segy_convert.h"

#include "segy2seg/segy_info.h"

#include <fcntl.h>
#include <segyio/segy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/atomic_file.h"
#include "seg/seg.h"
#include "segy2seg/file_source.h"
#include "segy2seg/segy_info.h"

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
static_assert(SEGY_TEXT_HEADER_SIZE + SEGY_BINARY_HEADER_SIZE == kFileHeaderBytes);
static_assert(SEGY_TRACE_HEADER_SIZE == kTraceHeaderBytes);

// Input:  file a file name; what the problem.
// Output: the error to throw, naming the file.
ConvertError fail(const std::string& file, const std::string& what) {
    return ConvertError(file + ": " + what);
}

// Input:  in the open input; opt the options.
// Output: nothing when opt.out may be written.
// Notes:  Throws ConvertError when opt.out is the input file (under any name:
//         the same device and inode, links followed) or a directory; checked
//         before anything is written, since renaming the output over the
//         input would destroy it.
void check_output_name(const FileSource& in, const Options& opt) {
    struct stat out {};
    if (::stat(opt.out.c_str(), &out) != 0) return;  // no such file yet (or unreachable: found on writing)
    if (out.st_dev == in.status().st_dev && out.st_ino == in.status().st_ino)
        throw fail(opt.out,
                   "is the input file " + opt.in + " (the same file): the output must be another file");
    if (S_ISDIR(out.st_mode)) throw fail(opt.out, "is a directory");
}

// Input:  opt the options; lay the input's layout.
// Output: the 0-based index of the first trace and the number to convert.
// Notes:  Throws ConvertError when the range reaches beyond the file.
void select_range(const Options& opt, const Layout& lay, long long& start, long long& count) {
    if (opt.first > lay.total)
        throw fail(opt.in, "--first " + std::to_string(opt.first) + ": the file holds only " +
                               std::to_string(lay.total) + " traces");
    start = opt.first - 1;
    count = opt.count > 0 ? opt.count : lay.total - start;
    if (count > lay.total - start)
        throw fail(opt.in, "--first " + std::to_string(opt.first) + " --count " + std::to_string(opt.count) +
                               ": the file holds only " + std::to_string(lay.total) + " traces");
}

// Input:  opt, src, lay an open SEG-Y or big-endian trace file input.
// Output: the trace file opt.out (through a temporary) and the notes.
TraceNotes write_trace_file(const Options& opt, ByteSource& src, const Layout& lay) {
    long long start = 0, count = 0;
    select_range(opt, lay, start, count);

    common::AtomicFile temp(opt.out);
    const int fd = ::dup(temp.fd());
    std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!out) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        throw fail(opt.out, std::string("cannot be created: ") + std::strerror(e));
    }
    struct Closer {
        std::FILE*& f;
        ~Closer() {
            if (f) std::fclose(f);
        }
    } closer{out};

    const std::size_t record_bytes = kTraceHeaderBytes + 4 * static_cast<std::size_t>(lay.ns);
    std::vector<unsigned char> raw(static_cast<std::size_t>(lay.stride));
    std::vector<float> samples(static_cast<std::size_t>(lay.ns));
    std::vector<unsigned char> record(record_bytes);
    TraceNotes notes;
    for (long long k = 0; k < count; ++k) {
        const long long trace = start + k + 1;
        if (!src.read(lay.trace0 + (trace - 1) * lay.stride, raw.data(), raw.size()))
            throw fail(opt.in, "cannot read trace " + std::to_string(trace));
        try {
            to_trace_record(lay, raw.data(), trace, opt.zero_scalars_as_one, samples.data(), record.data(),
                            notes);
        } catch (const FormatError& e) {
            throw fail(opt.in, e.what());
        }
        if (std::fwrite(record.data(), 1, record_bytes, out) != record_bytes)
            throw fail(opt.out, std::string("cannot be written: ") + std::strerror(errno));
    }
    std::FILE* f = out;
    out = nullptr;
    if (std::fclose(f) != 0) throw fail(opt.out, std::string("cannot be written: ") + std::strerror(errno));
    temp.commit();
    return notes;
}

// An open segyio file, closed when the object goes.
class SegyFile {
public:
    // Input:  path, mode as for fopen.
    // Notes:  Throws ConvertError when the file cannot be opened.
    SegyFile(const std::string& path, const std::string& name, const char* mode) : name_(name) {
        errno = 0;
        fp_ = segy_open(path.c_str(), mode);
        if (!fp_) {
            const int e = errno;
            throw fail(name, std::string("cannot be created: ") +
                                 (e ? std::strerror(e) : "segyio could not open it"));
        }
    }
    // Input:  none. Output: the file closed, errors ignored (failure path).
    ~SegyFile() {
        if (fp_) segy_close(fp_);
    }
    SegyFile(const SegyFile&) = delete;
    SegyFile& operator=(const SegyFile&) = delete;

    segy_file* get() const { return fp_; }

    // Input:  none.
    // Output: the file closed and flushed.
    // Notes:  Throws ConvertError when the last writes fail.
    void close() {
        segy_file* fp = fp_;
        fp_ = nullptr;
        if (fp && segy_close(fp) != SEGY_OK) throw fail(name_, "cannot be written (closing failed)");
    }

private:
    std::string name_;
    segy_file* fp_ = nullptr;
};

// Input:  ns, interval_us, traces, source the input name.
// Output: the 3200-character textual header (ASCII; segyio writes it in
//         EBCDIC): forty 80-column card images "C 1" .. "C40".
std::string textual_header(int ns, int interval_us, long long traces, const std::string& source) {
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

// Input:  opt, src, lay an open trace file input (little- or big-endian).
// Output: the SEG-Y file opt.out (through a temporary) and the notes.
TraceNotes write_segy(const Options& opt, ByteSource& src, const Layout& lay) {
    long long start = 0, count = 0;
    select_range(opt, lay, start, count);
    if (count > INT_MAX)
        throw fail(opt.in, std::to_string(count) + " records: more than a SEG-Y file here holds");

    common::AtomicFile temp(opt.out);
    SegyFile out(temp.path(), opt.out, "r+b");

    std::vector<unsigned char> raw(static_cast<std::size_t>(lay.stride));
    std::vector<unsigned char> trace(kTraceHeaderBytes + 4 * static_cast<std::size_t>(lay.ns));
    const int bsize = 4 * lay.ns;
    TraceNotes notes;
    for (long long k = 0; k < count; ++k) {
        const long long record = start + k + 1;
        if (!src.read((record - 1) * lay.stride, raw.data(), raw.size()))
            throw fail(opt.in, "cannot read record " + std::to_string(record));
        try {
            to_segy_record(lay, raw.data(), record, trace.data(), notes, opt.zero_scalars_as_one);
        } catch (const FormatError& e) {
            throw fail(opt.in, e.what());
        }
        if (k == 0) {
            const std::string text = textual_header(lay.ns, notes.interval, count,
                                                    std::filesystem::path(opt.in).filename().string());
            if (segy_write_textheader(out.get(), 0, text.c_str()) != SEGY_OK)
                throw fail(opt.out, "cannot write the textual header");
            char bin[SEGY_BINARY_HEADER_SIZE] = {};
            segy_set_bfield(bin, SEGY_BIN_INTERVAL, notes.interval);
            segy_set_bfield(bin, SEGY_BIN_SAMPLES, lay.ns);
            segy_set_bfield(bin, SEGY_BIN_FORMAT, SEGY_IEEE_FLOAT_4_BYTE);
            segy_set_bfield(bin, SEGY_BIN_SEGY_REVISION, 0x0100);
            segy_set_bfield(bin, SEGY_BIN_TRACE_FLAG, 1);
            segy_set_bfield(bin, SEGY_BIN_EXT_HEADERS, 0);
            if (segy_write_binheader(out.get(), bin) != SEGY_OK)
                throw fail(opt.out, "cannot write the binary header");
        }
        const int t = static_cast<int>(k);
        int rc = segy_write_traceheader(out.get(), t, reinterpret_cast<const char*>(trace.data()),
                                        kFileHeaderBytes, bsize);
        if (rc == SEGY_OK)
            rc = segy_writetrace(out.get(), t, trace.data() + kTraceHeaderBytes, kFileHeaderBytes, bsize);
        if (rc != SEGY_OK)
            throw fail(opt.out, "cannot be written (segyio error " + std::to_string(rc) + " at trace " +
                                    std::to_string(k + 1) + ")");
    }
    out.close();
    temp.commit();
    return notes;
}

}  // namespace

Summary convert(const Options& opt) {
    FileSource src(opt.in);
    check_output_name(src, opt);
    Summary s;
    try {
        if (opt.input == InputFormat::segy)
            s.layout =
                find_segy_layout(src, opt.byte_order_given ? std::optional(opt.byte_order) : std::nullopt);
        else
            s.layout = find_trace_file_layout(
                src, opt.input == InputFormat::be_seg ? ByteOrder::big : ByteOrder::little);
    } catch (const DamagedSegy& e) {
        throw fail(opt.in, e.what());
    } catch (const FormatError& e) {
        // Seismic Unix files are trace files without a file header, most
        // often big-endian: say which option reads one given as SEG-Y.
        std::string why = e.what();
        if (opt.input == InputFormat::segy && !opt.input_given) {
            std::string unused;
            if (as_trace_file(src, ByteOrder::big, unused))
                why +=
                    "; it reads as a big-endian trace file (as Seismic Unix writes them): give "
                    "--input-format be-seg";
            else if (as_trace_file(src, ByteOrder::little, unused))
                why += "; it reads as a little-endian trace file: give --input-format seg";
        }
        throw fail(opt.in, why);
    }
    s.notes = opt.to_segy ? write_segy(opt, src, s.layout) : write_trace_file(opt, src, s.layout);
    return s;
}

std::string summary_line(const Options& opt, const Summary& s) {
    const Layout& lay = s.layout;
    const TraceNotes& n = s.notes;
    std::string line = "segy2seg: " + opt.in + " (" + order_name(lay.order);
    if (lay.segy) {
        line += std::string(" SEG-Y, ") + format_name(lay.format) + " samples";
        if (lay.textual_extra > 0)
            line += ", " + counted(lay.textual_extra, "extended textual header", "extended textual headers");
        if (lay.trace_extra > 0)
            line += ", " + counted(lay.trace_extra, "additional trace header", "additional trace headers") +
                    " per trace";
    } else {
        line += " trace file";
    }
    line += ", " + std::to_string(lay.total) + " traces): wrote traces " + std::to_string(opt.first) + "-" +
            std::to_string(opt.first + n.traces - 1) + " (" + std::to_string(n.traces) + " traces of " +
            std::to_string(lay.ns) + " samples, interval " + std::to_string(n.interval) +
            (n.interval_ms ? " ms" : " us") + ") to " + opt.out;
    if (opt.to_segy) line += " as SEG-Y rev 1, IEEE float";

    if (lay.segy) {
        if (lay.textual_ignored != 0)
            line += "; bytes 3505-3506 hold " + std::to_string(lay.textual_ignored) +
                    ", read as no extended textual headers: revision 0 does not define them and the file "
                    "does not "
                    "bear them out";
        const std::string bin_bytes = lay.bin_count_extended ? "3269-3272" : "3221-3222";
        if (!lay.count_from_binary && lay.bin_count != 0)
            line += "; sample count " + std::to_string(lay.ns) +
                    " from the trace headers, as the file size bears out: the binary header (bytes " +
                    bin_bytes + ") says " +
                    (lay.bin_count_extended ? std::to_string(lay.bin_count)
                                            : value16_text(static_cast<std::uint16_t>(lay.bin_count)));
        if (n.stale > 0) {
            line += "; sample count " + std::to_string(lay.ns) + " from the " +
                    (lay.count_from_binary ? "binary header (bytes " + bin_bytes + ")"
                                           : std::string("header of trace 1")) +
                    ", as the file size bears out: ";
            if (n.stale == 1)
                line += "the header of trace " + std::to_string(n.stale_trace) + " (bytes 115-116) says " +
                        value16_text(n.stale_count);
            else
                line += std::to_string(n.stale) +
                        " trace headers (bytes 115-116) say otherwise, the first (trace " +
                        std::to_string(n.stale_trace) + ") " + value16_text(n.stale_count);
        }
    }
    // Scalars of 0, whatever the input: SEG-Y and Seismic Unix files mean
    // no scaling by them, dvel multiplies by them.
    if (n.zero.traces > 0) {
        const std::string which = zero_scalars_text(n.zero);
        if (opt.zero_scalars_as_one)
            line += "; 0 written as 1 in " + which;
        else if (lay.segy)
            line += "; warning: 0 in " + which +
                    ": SEG-Y reads 0 as no scaling, dvel multiplies by it (--zero-scalars-as-one writes 1)";
        else if (opt.to_segy)
            line += "; warning: 0 copied in " + which +
                    ": SEG-Y reads 0 as no scaling, where dvel multiplied by it (--zero-scalars-as-one "
                    "writes 1)";
        else
            line += "; warning: 0 in " + which +
                    ": Seismic Unix files mean no scaling by 0, dvel multiplies by it (--zero-scalars-as-one "
                    "writes 1)";
    }
    return line + "\n";
}

}  // namespace segyconv

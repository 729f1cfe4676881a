#include "segy2seg/segy_convert.h"

#include "segy2seg/segy_info.h"

#include <fcntl.h>
#include <segyio/segy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// What a refusal of an interval of 0 ends with.
constexpr const char* kGiveInterval = ": give it with --interval SECONDS";

// Distinct key values a --key refusal shows at most: enough to see what
// the file holds, few enough for one line.
constexpr int kShownValues = 6;

// The traces a run converts: those from `begin` to `end` (0-based, end
// excluded), all of them, or with --key only those whose key has the value.
struct Selection {
    long long begin = 0;
    long long end = 0;
    long long count = 0;  // traces written
    bool contiguous = true;
};

// Input:  opt the options; lay the input's layout.
// Output: the traces from --first, --count.
// Notes:  Throws ConvertError when the range reaches beyond the file.
Selection select_range(const Options& opt, const Layout& lay) {
    const std::string holds = ": the file holds only " + counted(lay.total, "trace", "traces");
    if (opt.first > lay.total) throw fail(opt.in, "--first " + std::to_string(opt.first) + holds);
    Selection sel;
    sel.begin = opt.first - 1;
    sel.count = opt.count > 0 ? opt.count : lay.total - sel.begin;
    if (sel.count > lay.total - sel.begin)
        throw fail(opt.in,
                   "--first " + std::to_string(opt.first) + " --count " + std::to_string(opt.count) + holds);
    sel.end = sel.begin + sel.count;
    return sel;
}

// Input:  opt with a key; src, lay the input.
// Output: the traces from the first to the last whose key has opt.value,
//         how many do and whether they lie together.
// Notes:  Reads each trace header alone. Throws ConvertError when no trace
//         has the value, naming the first few values the traces have.
Selection select_by_key(const Options& opt, ByteSource& src, const Layout& lay) {
    Selection sel;
    long long first = -1, last = -1;
    std::array<long long, kShownValues> seen{};
    int shown = 0;
    bool more = false;
    unsigned char h[kTraceHeaderBytes];
    for (long long k = 0; k < lay.total; ++k) {
        if (!src.read(lay.trace0 + k * lay.stride, h, sizeof h))
            throw fail(opt.in, "cannot read the header of trace " + std::to_string(k + 1));
        const long long v = key_value(h, lay.order, *opt.key);
        if (v == opt.value) {
            if (first < 0) first = k;
            last = k;
            ++sel.count;
        } else if (std::find(seen.begin(), seen.begin() + shown, v) == seen.begin() + shown) {
            if (shown < kShownValues)
                seen[static_cast<std::size_t>(shown++)] = v;
            else
                more = true;
        }
    }
    if (sel.count == 0) {
        std::string values;
        for (int i = 0; i < shown; ++i)
            values += (i == 0 ? "" : ", ") + std::to_string(seen[static_cast<std::size_t>(i)]);
        throw fail(
            opt.in,
            "no trace has " + key_label(*opt.key) + " = " + std::to_string(opt.value) + "; its " +
                (lay.total == 1 ? std::string("1 trace has ") : std::to_string(lay.total) + " traces have ") +
                values + (more ? " and more" : ""));
    }
    sel.begin = first;
    sel.end = last + 1;
    sel.contiguous = sel.count == sel.end - sel.begin;
    return sel;
}

// Input:  opt, src, lay the input.
// Output: the traces the options pick.
Selection select_traces(const Options& opt, ByteSource& src, const Layout& lay) {
    return opt.key ? select_by_key(opt, src, lay) : select_range(opt, lay);
}

// Input:  opt the options; raw a trace as stored in byte order `order`.
// Output: whether the run converts it: always, or with --key when its key
//         has the value.
bool picked(const Options& opt, const unsigned char* raw, ByteOrder order) {
    return !opt.key || key_value(raw, order, *opt.key) == opt.value;
}

// Input:  opt, src, lay an open SEG-Y or big-endian trace file input.
// Output: the trace file opt.out (through a temporary) and the notes.
TraceNotes write_trace_file(const Options& opt, ByteSource& src, const Layout& lay, const Selection& sel) {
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
    for (long long k = sel.begin; k < sel.end; ++k) {
        const long long trace = k + 1;
        if (!src.read(lay.trace0 + k * lay.stride, raw.data(), raw.size()))
            throw fail(opt.in, "cannot read trace " + std::to_string(trace));
        if (!picked(opt, raw.data(), lay.order)) continue;
        try {
            to_trace_record(lay, raw.data(), trace, opt.zero_scalars_as_one, samples.data(), record.data(),
                            notes, opt.interval_us);
        } catch (const ZeroInterval& e) {
            throw fail(opt.in, std::string(e.what()) + kGiveInterval);
        } catch (const FormatError& e) {
            throw fail(opt.in, e.what());
        }
        // A record of interval 0 reads as having none: dvel and vspq
        // refuse it, so it is not written.
        if (load16(record.data() + seg::offset::sample_interval, ByteOrder::little) == 0)
            throw fail(opt.in, "record " + std::to_string(trace) + ": sample interval is 0 (bytes 117-118)" +
                                   kGiveInterval);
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
TraceNotes write_segy(const Options& opt, ByteSource& src, const Layout& lay, const Selection& sel) {
    if (sel.count > INT_MAX)
        throw fail(opt.in, std::to_string(sel.count) + " records: more than a SEG-Y file here holds");

    common::AtomicFile temp(opt.out);
    SegyFile out(temp.path(), opt.out, "r+b");

    std::vector<unsigned char> raw(static_cast<std::size_t>(lay.stride));
    std::vector<unsigned char> trace(kTraceHeaderBytes + 4 * static_cast<std::size_t>(lay.ns));
    const int bsize = 4 * lay.ns;
    TraceNotes notes;
    int t = 0;  // traces written
    for (long long k = sel.begin; k < sel.end; ++k) {
        const long long record = k + 1;
        if (!src.read(k * lay.stride, raw.data(), raw.size()))
            throw fail(opt.in, "cannot read record " + std::to_string(record));
        if (!picked(opt, raw.data(), lay.order)) continue;
        try {
            to_segy_record(lay, raw.data(), record, trace.data(), notes, opt.zero_scalars_as_one,
                           opt.interval_us);
        } catch (const ZeroInterval& e) {
            throw fail(opt.in, std::string(e.what()) + kGiveInterval);
        } catch (const FormatError& e) {
            throw fail(opt.in, e.what());
        }
        if (t == 0) {
            const std::string text = textual_header(lay.ns, notes.interval, sel.count,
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
        int rc = segy_write_traceheader(out.get(), t, reinterpret_cast<const char*>(trace.data()),
                                        kFileHeaderBytes, bsize);
        if (rc == SEGY_OK)
            rc = segy_writetrace(out.get(), t, trace.data() + kTraceHeaderBytes, kFileHeaderBytes, bsize);
        if (rc != SEGY_OK)
            throw fail(opt.out, "cannot be written (segyio error " + std::to_string(rc) + " at trace " +
                                    std::to_string(t + 1) + ")");
        ++t;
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
            // A positive interval tells the byte order; 0 reads the same in
            // both, so it counts only when neither reads with one.
            std::string unused;
            const auto reads = [&](ByteOrder o) {
                return as_trace_file(src, o, unused).has_value() ||
                       (!as_trace_file(src, ByteOrder::big, unused) &&
                        !as_trace_file(src, ByteOrder::little, unused) &&
                        as_trace_file(src, o, unused, true));
            };
            if (reads(ByteOrder::big))
                why +=
                    "; it reads as a big-endian trace file (as Seismic Unix writes them): give "
                    "--input-format be-seg";
            else if (reads(ByteOrder::little))
                why += "; it reads as a little-endian trace file: give --input-format seg";
        }
        throw fail(opt.in, why);
    }
    const Selection sel = select_traces(opt, src, s.layout);
    s.notes = opt.to_segy ? write_segy(opt, src, s.layout, sel) : write_trace_file(opt, src, s.layout, sel);
    s.first = sel.begin + 1;
    s.last = sel.end;
    s.contiguous = sel.contiguous;
    return s;
}

std::string key_label(const Key& key) {
    const std::string bytes =
        "bytes " + std::to_string(key.byte) + "-" + std::to_string(key.byte + key.width - 1);
    return key.name.find(':') == std::string::npos ? key.name + " (" + bytes + ")" : bytes;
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
    line += ", " + counted(lay.total, "trace", "traces") + "): wrote ";
    line += s.first == s.last ? "trace " + std::to_string(s.first)
            : s.contiguous    ? "traces " + std::to_string(s.first) + "-" + std::to_string(s.last)
                           : "traces between " + std::to_string(s.first) + " and " + std::to_string(s.last);
    if (opt.key)
        line += std::string(n.traces == 1 ? ", the one" : ", those") + " with " + key_label(*opt.key) +
                " = " + std::to_string(opt.value);
    line += " (" + counted(n.traces, "trace", "traces") + " of " + std::to_string(lay.ns) +
            " samples, interval " + std::to_string(n.interval) + (n.interval_ms ? " ms" : " us");
    if (n.interval_given > 0 && n.interval_given == n.traces)
        line += " given with --interval: the file said 0";
    else if (n.interval_given > 0)
        line += ", given with --interval to the " + counted(n.interval_given, "trace", "traces") +
                " where the file said 0";
    line += ") to " + opt.out;
    if (opt.to_segy) line += " as SEG-Y rev 1, IEEE float";
    if (!s.contiguous)
        line += "; the traces with " + key_label(*opt.key) + " = " + std::to_string(opt.value) +
                " do not lie together in the file: written in file order";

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

#include "segy/segy_record.h"

#include <bit>
#include <cstring>
#include <string>

#include "seg/seg.h"

namespace segyconv {

namespace {

// Input:  us an interval in microseconds that a trace file holds (checked
//         by the caller: up to 32767, or whole milliseconds).
// Output: interval and unit for the trace file: microseconds (unit 1) up
//         to 32767, whole milliseconds (unit 2) above.
void trace_file_interval(long long us, std::uint16_t& interval, std::uint16_t& unit) {
    if (us <= 32767) {
        interval = static_cast<std::uint16_t>(us);
        unit = 1;
    } else {
        interval = static_cast<std::uint16_t>(us / 1000);
        unit = 2;
    }
}

// Input:  lay a SEG-Y layout; trace its number; raw the interval in its
//         header (bytes 117-118, 0: none); given_us the interval given
//         with --interval (0: none).
// Output: interval and unit for the trace file: microseconds (unit 1) up
//         to 32767, whole milliseconds (unit 2) above; whether the given
//         one was taken.
// Notes:  A trace's 0 falls back to the binary header, and 0 in both to
//         the given interval. Throws FormatError for 0 in both with none
//         given, for an interval other than the given one, and for a value
//         that is negative read signed and, read unsigned, above 32767 us
//         and not whole milliseconds.
bool trace_interval(const Layout& lay, long long trace, std::uint16_t raw, long long given_us,
                    std::uint16_t& interval, std::uint16_t& unit) {
    const std::uint16_t us = raw != 0 ? raw : lay.bin_interval;
    if (us == 0) {
        if (given_us == 0)
            throw ZeroInterval(
                "trace " + std::to_string(trace) +
                ": sample interval is 0 in its header (bytes 117-118) and in the binary header "
                "(bytes 3217-3218)");
        trace_file_interval(given_us, interval, unit);
        return true;
    }
    if (given_us != 0 && us != given_us) throw interval_conflict(trace, us, given_us);
    if (us <= 32767) {
        interval = us;
        unit = 1;
    } else if (us % 1000 == 0) {
        interval = static_cast<std::uint16_t>(us / 1000);
        unit = 2;
    } else {
        throw FormatError("trace " + std::to_string(trace) + ": sample interval " +
                          std::to_string(static_cast<std::int16_t>(us)) + " us in " +
                          (raw != 0 ? "bytes 117-118" : "the binary header (bytes 3217-3218)") +
                          " is negative (read unsigned, " + std::to_string(us) +
                          " us lies above 32767 us and is not whole milliseconds, which a trace file "
                          "cannot hold)");
    }
    return false;
}

// Input:  h a trace header in byte order o; at a scalar's offset;
//         zero_as_one as for note_zero_scalars.
// Output: whether the scalar is 0 (it then becomes 1 when zero_as_one).
bool zero_scalar(unsigned char* h, ByteOrder o, int at, bool zero_as_one) {
    if (load16(h + at, o) != 0) return false;
    if (zero_as_one) store16(h + at, o, 1);
    return true;
}

}  // namespace

FormatError interval_conflict(long long trace, long long file_us, long long given_us) {
    return FormatError("trace " + std::to_string(trace) + ": sample interval " + std::to_string(file_us) +
                       " us in the file, not the " + std::to_string(given_us) +
                       " us given with --interval, which only fills intervals of 0");
}

void note_zero_scalars(unsigned char* header, ByteOrder order, bool zero_as_one, ZeroScalars& counts) {
    const bool elevation = zero_scalar(header, order, seg::offset::elevation_scalar, zero_as_one);
    const bool coordinate = zero_scalar(header, order, seg::offset::coordinate_scalar, zero_as_one);
    counts.elevation += elevation;
    counts.coordinate += coordinate;
    counts.traces += elevation || coordinate;
}

std::string zero_scalars_text(const ZeroScalars& counts) {
    std::string which;
    if (counts.elevation > 0)
        which = "the elevation scalar (bytes 69-70) of " + counted(counts.elevation, "trace", "traces");
    if (counts.elevation > 0 && counts.coordinate > 0) which += " and ";
    if (counts.coordinate > 0)
        which += "the coordinate scalar (bytes 71-72) of " + counted(counts.coordinate, "trace", "traces");
    return which;
}

void to_trace_record(const Layout& lay, const unsigned char* in, long long trace, bool zero_as_one,
                     float* samples, unsigned char* out, TraceNotes& notes, long long given_us) {
    if (lay.order == ByteOrder::big)
        swap_header(in, out);
    else
        std::memcpy(out, in, kTraceHeaderBytes);

    std::uint16_t interval = 0, unit = 1;
    if (lay.segy) {
        const std::uint16_t own = load16(in + seg::offset::sample_count, lay.order);
        if (own != 0 && own != lay.ns && notes.stale++ == 0) {
            notes.stale_trace = trace;
            notes.stale_count = own;
        }
        notes.interval_given += trace_interval(
            lay, trace, load16(in + seg::offset::sample_interval, lay.order), given_us, interval, unit);
        store16(out + seg::offset::sample_count, ByteOrder::little, static_cast<std::uint16_t>(lay.ns));
        store16(out + seg::offset::sample_interval, ByteOrder::little, interval);
        store16(out + seg::offset::interval_unit, ByteOrder::little, unit);
    } else {
        // A trace file's header already has this system's meaning: only its
        // byte order changes. Its own sample count may be below the
        // record's, as segout writes it, but not above.
        const int own = static_cast<std::int16_t>(load16(in + seg::offset::sample_count, lay.order));
        if (own < 1 || own > lay.ns)
            throw FormatError("record " + std::to_string(trace) + ": sample count " + std::to_string(own) +
                              " is outside 1.." + std::to_string(lay.ns));
        interval = load16(in + seg::offset::sample_interval, lay.order);
        unit = load16(in + seg::offset::interval_unit, lay.order);
        // An interval of 0 is carried over when none is given: a survey
        // reader lists such gathers, a converter refuses them itself.
        if (interval == 0 && given_us != 0) {
            trace_file_interval(given_us, interval, unit);
            store16(out + seg::offset::sample_interval, ByteOrder::little, interval);
            store16(out + seg::offset::interval_unit, ByteOrder::little, unit);
            ++notes.interval_given;
        } else if (interval != 0 && given_us != 0) {
            const long long value = static_cast<std::int16_t>(interval);
            const long long us = static_cast<std::int16_t>(unit) > 1 ? 1000 * value : value;
            if (us != given_us) throw interval_conflict(trace, us, given_us);
        }
    }
    note_zero_scalars(out, ByteOrder::little, zero_as_one, notes.zero);
    if (notes.traces++ == 0) {
        notes.interval = static_cast<std::int16_t>(interval);
        notes.interval_ms = static_cast<std::int16_t>(unit) > 1;
    }

    const unsigned char* raw = in + kTraceHeaderBytes * (1LL + lay.trace_extra);
    const int bad = decode_samples(lay.format, lay.order, raw, lay.ns, samples);
    if (bad != 0)
        throw FormatError("trace " + std::to_string(trace) + " sample " + std::to_string(bad) + ": " +
                          describe_sample(lay.format, lay.order,
                                          raw + static_cast<long long>(bad - 1) * sample_bytes(lay.format)) +
                          " lies beyond the float32 range");
    unsigned char* dst = out + kTraceHeaderBytes;
    for (int i = 0; i < lay.ns; ++i)
        store32(dst + 4 * i, ByteOrder::little, std::bit_cast<std::uint32_t>(samples[i]));
}

void to_segy_record(const Layout& lay, const unsigned char* in, long long record, unsigned char* out,
                    TraceNotes& notes, bool zero_as_one, long long given_us) {
    // The interval in the unit the record's header names, made microseconds
    // as SEG-Y has it (an unsigned 16-bit count there).
    const int unit = static_cast<std::int16_t>(load16(in + seg::offset::interval_unit, lay.order));
    const int value = static_cast<std::int16_t>(load16(in + seg::offset::sample_interval, lay.order));
    long long us = unit > 1 ? 1000LL * value : value;
    if (value == 0) {
        if (given_us == 0)
            throw ZeroInterval("record " + std::to_string(record) +
                               ": sample interval is 0 (bytes 117-118), which a SEG-Y file needs");
        us = given_us;
        ++notes.interval_given;
    } else if (value < 0 || us > 65535) {
        throw FormatError("record " + std::to_string(record) + ": sample interval " + std::to_string(value) +
                          (unit > 1 ? " ms" : " us") + " cannot be written to SEG-Y (1..65535 us)");
    } else if (given_us != 0 && us != given_us) {
        throw interval_conflict(record, us, given_us);
    }

    if (lay.order == ByteOrder::little)
        swap_header(in, out);
    else
        std::memcpy(out, in, kTraceHeaderBytes);
    // Every trace carries the file's sample count: SEG-Y traces here are
    // fixed-length, whatever count a shorter record claimed.
    store16(out + seg::offset::sample_count, ByteOrder::big, static_cast<std::uint16_t>(lay.ns));
    store16(out + seg::offset::sample_interval, ByteOrder::big, static_cast<std::uint16_t>(us));
    note_zero_scalars(out, ByteOrder::big, zero_as_one, notes.zero);
    if (notes.traces++ == 0) {
        notes.interval = static_cast<int>(us);
        notes.interval_ms = false;
    }

    // The samples' bytes in big-endian order, bit patterns unchanged.
    const unsigned char* src = in + kTraceHeaderBytes;
    unsigned char* dst = out + kTraceHeaderBytes;
    if (lay.order == ByteOrder::big) {
        std::memcpy(dst, src, 4 * static_cast<std::size_t>(lay.ns));
    } else {
        for (int i = 0; i < 4 * lay.ns; i += 4) {
            dst[i] = src[i + 3];
            dst[i + 1] = src[i + 2];
            dst[i + 2] = src[i + 1];
            dst[i + 3] = src[i];
        }
    }
}

}  // namespace segyconv

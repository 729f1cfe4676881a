/*
 * Both writers go through write_records, which has record lay out one trace at a time in a byte
 * vector and appends it to the open stream. Numbers reach the buffers through put, so the byte
 * order is settled by the flag passed down to it and not by the host. write_segy first writes 3600
 * bytes of file headers and then the same records in big-endian order. A stream failure is
 * reported as std::runtime_error, at opening or after the final flush.
 */
#include "seg/testing/foreign.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace seg::testing {
namespace {

// Input:  b a buffer; at a 0-based offset; width 2 or 4; v a value; big
//         the byte order. Output: v stored there.
void put(std::vector<unsigned char>& b, int at, int width, std::int32_t v, bool big) {
    // Going through unsigned keeps the two's complement bits of a negative value; at width 2 only
    // the low 16 bits are stored.
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < width; ++i) {
        // For width 4 the shifts run 24, 16, 8, 0 when big and 0, 8, 16, 24 otherwise, so 0x0100
        // at width 2 is stored big-endian as 01 00.
        const int shift = 8 * (big ? width - 1 - i : i);
        b[static_cast<std::size_t>(at + i)] = static_cast<unsigned char>((u >> shift) & 0xff);
    }
}

// Input:  t a trace; more its extra fields; big the byte order.
// Output: its record, header fields at their SEG-Y positions.
std::vector<unsigned char> record(const TraceSpec& t, const std::vector<HeaderValue>& more, bool big) {
    std::vector<unsigned char> rec(240 + 4 * t.samples.size(), 0);
    put(rec, 34, 2, t.interval_unit, big);
    put(rec, 40, 4, t.receiver_elevation, big);
    put(rec, 44, 4, t.source_surface_elevation, big);
    put(rec, 48, 4, t.source_depth, big);
    put(rec, 68, 2, t.elevation_scalar, big);
    put(rec, 70, 2, t.coordinate_scalar, big);
    put(rec, 72, 4, t.source_x, big);
    put(rec, 76, 4, t.source_y, big);
    put(rec, 80, 4, t.receiver_x, big);
    put(rec, 84, 4, t.receiver_y, big);
    // A negative sample_count means the real number of samples; zero or more is written as given,
    // so a header can disagree with its data.
    put(rec, 114, 2, t.sample_count >= 0 ? t.sample_count : static_cast<int>(t.samples.size()), big);
    put(rec, 116, 2, t.sample_interval, big);
    put(rec, 156, 2, t.year, big);
    put(rec, 158, 2, t.day_of_year, big);
    std::memcpy(rec.data() + 232, t.label, 4);
    // These come after the standard fields and so override them; byte 115, being 1-based, lands on
    // offset 114 and replaces the sample count.
    for (const HeaderValue& f : more) put(rec, f.byte - 1, f.width, f.value, big);
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        std::int32_t u;
        // Copies the bit pattern, not the numeric value: 1.0f becomes 0x3F800000 and goes out
        // big-endian as 3F 80 00 00.
        std::memcpy(&u, &t.samples[i], 4);
        put(rec, static_cast<int>(240 + 4 * i), 4, u, big);
    }
    return rec;
}

// Input:  c an ASCII letter, digit or blank. Output: its EBCDIC code.
unsigned char ebcdic(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(0xF0 + (c - '0'));
    // EBCDIC letters lie in three separate runs, so one offset from 'A' would not do: 'I' is 0xC9
    // but 'J' is 0xD1.
    if (c >= 'A' && c <= 'I') return static_cast<unsigned char>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return static_cast<unsigned char>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return static_cast<unsigned char>(0xE2 + (c - 'S'));
    return 0x40;
}

// Input:  out an open file; traces, big, more as for write_trace_records.
// Output: the records appended to out.
void write_records(std::ofstream& out, const std::vector<TraceSpec>& traces, bool big,
                   const std::vector<std::vector<HeaderValue>>& more) {
    for (std::size_t k = 0; k < traces.size(); ++k) {
        const std::vector<unsigned char> rec =
            record(traces[k], k < more.size() ? more[k] : std::vector<HeaderValue>{}, big);
        out.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
    }
}

}  // namespace

void write_trace_records(const std::filesystem::path& path, const std::vector<TraceSpec>& traces,
                         bool big_endian, const std::vector<std::vector<HeaderValue>>& more) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    write_records(out, traces, big_endian, more);
    // Flushing here brings out a late disk error, which the stream's destructor would swallow; an
    // earlier failed write also still shows in the stream state.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_segy(const std::filesystem::path& path, const std::vector<TraceSpec>& traces,
                const std::vector<std::vector<HeaderValue>>& more) {
    // 40 lines of 80 characters make 3200 bytes, followed by a 400-byte binary header; the offsets
    // below count from the start of the file.
    std::vector<unsigned char> head(3600, 0);
    for (int line = 0; line < 40; ++line) {
        std::string text = "C" + std::string(line + 1 < 10 ? " " : "") + std::to_string(line + 1) +
                           (line == 0 ? " TEST SURVEY WRITTEN BY THE TESTS" : "");
        text.resize(80, ' ');
        for (int i = 0; i < 80; ++i) head[static_cast<std::size_t>(80 * line + i)] = ebcdic(text[i]);
    }
    // An empty list throws std::out_of_range here, before the path is opened and truncated.
    const TraceSpec& first = traces.at(0);
    put(head, 3216, 2, first.sample_interval, true);
    // Takes the real length, so a sample_count override changes only the trace header.
    put(head, 3220, 2, static_cast<std::int32_t>(first.samples.size()), true);
    put(head, 3224, 2, 5, true);       // IEEE float
    put(head, 3500, 2, 0x0100, true);  // revision 1.0
    put(head, 3502, 2, 1, true);       // fixed-length traces
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    write_records(out, traces, true, more);
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace seg::testing

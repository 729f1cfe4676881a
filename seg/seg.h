// Trace files (".seg") and record access.
//
// A trace file is a plain sequence of fixed-length records, no file header:
// record k (from 1) starts at byte (k - 1) * L, L = 240 + 4 * ns, where ns is
// the sample count in the header of record 1. A record is a 240-byte trace
// header in the SEG-Y revision 1 trace-header layout followed by ns IEEE-754
// single-precision samples. Every multi-byte value is little-endian, whatever
// the host's byte order. A trailing partial record is not a record.
//
// `segin` reads one record by number and `segout` writes one; no other code
// touches trace file contents. Both go through a Channel, which keeps the open
// file, its record length (fixed when opened) and the name it was opened by.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace seg {

constexpr int kHeaderBytes = 240;
// Largest trace length in samples: sample_count is a signed 16-bit field.
constexpr int kMaxSamples = 32767;
// Length of every trace buffer (work array).
constexpr int kBufferSamples = 32768;

// Byte offsets (0-based) of the header fields this system uses.
namespace offset {
constexpr int interval_unit = 34;             // int16, bytes 35-36
constexpr int receiver_elevation = 40;        // int32, bytes 41-44
constexpr int source_surface_elevation = 44;  // int32, bytes 45-48
constexpr int source_depth = 48;              // int32, bytes 49-52
constexpr int elevation_scalar = 68;          // int16, bytes 69-70
constexpr int coordinate_scalar = 70;         // int16, bytes 71-72
constexpr int source_x = 72;                  // int32, bytes 73-76
constexpr int source_y = 76;                  // int32, bytes 77-80
constexpr int receiver_x = 80;                // int32, bytes 81-84
constexpr int receiver_y = 84;                // int32, bytes 85-88
constexpr int sample_count = 114;             // int16, bytes 115-116
constexpr int sample_interval = 116;          // int16, bytes 117-118
constexpr int year = 156;                     // int16, bytes 157-158
constexpr int day_of_year = 158;              // int16, bytes 159-160
constexpr int label = 232;                    // 4 characters, bytes 233-236
}  // namespace offset

// A 240-byte trace header, held as the raw bytes of the file. Typed fields are
// read and written in place, little-endian.
struct Header {
    std::array<unsigned char, kHeaderBytes> bytes{};

    std::int16_t i16(int off) const;
    std::int32_t i32(int off) const;
    void set_i16(int off, std::int16_t v);
    void set_i32(int off, std::int32_t v);

    std::int16_t interval_unit() const { return i16(offset::interval_unit); }
    std::int32_t receiver_elevation() const { return i32(offset::receiver_elevation); }
    std::int32_t source_surface_elevation() const { return i32(offset::source_surface_elevation); }
    std::int32_t source_depth() const { return i32(offset::source_depth); }
    std::int16_t elevation_scalar() const { return i16(offset::elevation_scalar); }
    std::int16_t coordinate_scalar() const { return i16(offset::coordinate_scalar); }
    std::int32_t source_x() const { return i32(offset::source_x); }
    std::int32_t source_y() const { return i32(offset::source_y); }
    std::int32_t receiver_x() const { return i32(offset::receiver_x); }
    std::int32_t receiver_y() const { return i32(offset::receiver_y); }
    std::int16_t sample_count() const { return i16(offset::sample_count); }
    std::int16_t sample_interval() const { return i16(offset::sample_interval); }
    std::int16_t year() const { return i16(offset::year); }
    std::int16_t day_of_year() const { return i16(offset::day_of_year); }
    // The four label bytes, unchanged (they need not be printable).
    std::string label() const;
    // The sample interval in seconds: sample_interval / 1000 when
    // interval_unit > 1, else / 1 000 000 (single precision).
    float interval_seconds() const;
};

// A trace file in use. A channel's open flag is `is_open()`;
// `close()` closes the file and clears it, so the next segin/segout on the
// channel opens a file by name again.
//
// Besides the open file a channel keeps what its own reads and writes
// learn: the records segin has found well-formed (read again straight into
// the caller's buffer, see segin), forgotten when the channel is closed or
// written through; how many writes have gone through it (`writes()`); and
// the buffers of one record and of a run of headers that segin, segout and
// segout_run reuse from call to call.
class Channel {
public:
    explicit Channel(int number) : number_(number) {}
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int number() const { return number_; }
    bool is_open() const { return fd_ >= 0; }
    // Closing a channel that is not open does nothing.
    void close();
    // Name the open file was opened by (empty when not open).
    const std::string& name() const { return name_; }
    // Record length in bytes, fixed when the file was opened.
    long long record_length() const { return record_length_; }
    // How many segout and segout_run calls have written through this channel
    // since it was made (closing does not reset it). A caller holding records
    // it read through the channel compares it with the figure at the time of
    // reading: a write since may have changed them.
    unsigned long long writes() const { return writes_; }

private:
    friend int segin(Channel&, int, int&, std::span<float>, float&, std::string_view, int, Header&);
    friend int read_run(Channel&, int, int, int, std::span<Header>, std::span<float>);
    friend void segout(Channel&, int, std::span<const float>, float, std::string_view, int, const Header&);
    friend void segout_run(Channel&, int, std::span<const float>, float, std::string_view, int,
                           std::span<const Header>);

    // A write through the channel: counted, and the records known forgotten.
    void note_write() {
        ++writes_;
        known_.clear();
    }

    int number_;
    int fd_ = -1;
    bool writable_ = false;
    long long record_length_ = 0;
    std::string name_;
    std::vector<unsigned char> record_;  // one record, reused for every access
    // Entry irec - 1: record irec was read whole with the file's sample
    // count since the file was opened or last written through this channel.
    std::vector<bool> known_;
    unsigned long long writes_ = 0;     // segout and segout_run calls
    std::vector<Header> run_headers_;   // segout_run: the headers as written
    std::vector<unsigned char> zeros_;  // segout_run: padding of shorter traces
};

// segin: read record `irec` (from 1) of a trace file; returns the end flag
// ieof (0 = read, 1 = the record cannot be read).
//
// Input:  ch     channel; when not open, the file `fname` (trailing blanks
//                ignored) is opened for reading. An absent, unreadable or
//                too-short file gives ieof 1 and leaves the channel closed; no
//                file is ever created by reading.
//         maxns  capacity of `trace` in samples.
//         irec   record number.
// Output: ns, dt sample count and interval (seconds) of record 1, written only
//                when the file is opened here. dt = sample_interval / 1000 when
//                interval_unit > 1, else / 1 000 000 (single precision).
//         trace  samples 1..n of the record, n its own sample_count; the rest
//                keeps its contents. Needs at least maxns entries.
//         header the record's 240 header bytes (the caller's Header).
// Notes:  A record is unreadable when irec < 1, when it lies wholly or partly
//         past the end of the file, or when its own sample_count is negative,
//         above maxns or needs more bytes than the record length; header and
//         trace are then left as they were (also when the same call opened the
//         file: only a record actually read replaces header), so a caller
//         that passes the same Header to every read keeps in it the header
//         of the record it read last. A record 1
//         whose sample_count is below 1 cannot be opened (ieof 1). When
//         record 1 holds more than maxns samples the channel stays closed
//         and segin throws fields::Stop with status 1 and the dimension
//         message as its console lines (nothing is printed here).
//         A record read before through this channel and found well-formed
//         is read again straight into `trace` (see Channel).
int segin(Channel& ch, int maxns, int& ns, std::span<float> trace, float& dt, std::string_view fname,
          int irec, Header& header);

// Most records read_run reads in one call.
constexpr int kRunRecords = 64;

// read_run: the consecutive records irec, irec + 1, ... of a file open for
// reading on `ch`, as many as one positioned read brings, for callers that
// take the well-formed records of a file in order into buffers of their own.
//
// Input:  ch     channel open for reading (by segin) with record length
//                240 + 4 * ns.
//         ns     the file's sample count (record 1's).
//         irec   first record (from 1); count the records wanted, at most
//                kRunRecords and headers.size().
// Output: the number k of records taken: records irec .. irec + k - 1 are
//         whole and each holds ns samples by its own sample_count, exactly
//         the records segin reads with that sample count; record irec + l
//         has its header in headers[l] and its samples in
//         samples[l * ns .. l * ns + ns - 1].
// Notes:  Stops at the first record that is partial, past the end, or holds
//         another sample count; 0 when the channel is not open for reading
//         with that record length, or samples has room for fewer than count
//         records. Entries of headers and samples beyond the k taken may be
//         overwritten.
int read_run(Channel& ch, int ns, int irec, int count, std::span<Header> headers, std::span<float> samples);

// segout: write record `irec` (from 1): `header` (with sample_count = ns and
// the interval fields set from dt, in the record written; the caller's
// Header is not changed), then trace[0..ns-1], then zeros to the channel's
// record length when ns is below the sample count it was opened for.
//
// Input:  ch     channel; when not open, `fname` is opened for writing,
//                created when absent, its contents kept (never truncated),
//                and the record length fixed at 240 + 4 * ns.
// Notes:  The interval is stored in microseconds (interval_unit 1) when
//         1 000 000 * dt < 32768, else in milliseconds (interval_unit 2), each
//         rounded by trunc(dt * scale + 0.5) in single precision. A file
//         that cannot be created, a failed write, a channel opened for
//         reading, an ns out of range or needing more than the channel's
//         record length, an irec below 1, or an interval that does not fit 16
//         bits throws fields::OutputError naming the file. Every call that
//         passes these checks counts in ch.writes() and makes the channel
//         forget the records it knew.
void segout(Channel& ch, int ns, std::span<const float> trace, float dt, std::string_view fname, int irec,
            const Header& header);

// segout_run: write the consecutive records irec .. irec + count - 1, where
// count = headers.size(), exactly as count segout calls would: record irec + l
// holds headers[l] (with sample_count = ns and the interval fields set from
// dt) followed by samples[l * ns .. l * ns + ns - 1].
//
// Input:  ch, ns, dt, fname, irec as for segout; samples, count * ns floats,
//         one trace after the other.
// Output: no record at all (count 0) writes nothing and leaves the channel
//         alone.
// Notes:  The checks of segout, all made before anything is written
//         (samples shorter than count * ns fail as well);
//         the records go out in one positioned write where the system allows.
void segout_run(Channel& ch, int ns, std::span<const float> samples, float dt, std::string_view fname,
                int irec, std::span<const Header> headers);

// What a trace file holds, learnt from its record headers alone.
struct FileShape {
    bool header = false;    // the file holds record 1's whole header
    int ns = 0;             // record 1's own sample count (0 when it has no header)
    float dt = 0.0f;        // record 1's interval in seconds, as segin reads it
    long long records = 0;  // whole records of 240 + 4 * ns bytes (0 when ns < 1)
    bool partial = false;   // bytes left after the last whole record
    int odd_record = 0;     // first whole record whose own sample count is not ns (0: none)
    int odd_count = 0;      // that record's sample count
};

// inspect: the shape of the trace file `name`.
//
// Input:  name  file name (trailing blanks ignored).
// Output: the shape; every whole record's sample_count is compared with
//         record 1's, so a file that segin would read as traces of mixed
//         lengths (or stop counting early at) shows an odd record.
// Notes:  Reads the 240 header bytes of each whole record and no samples.
//         Throws fields::InputError naming the file when it
//         cannot be opened or read, or is not a regular file.
FileShape inspect(std::string_view name);

// remove_regular: removes `name` when it is a regular file or a symbolic
// link; anything else of that name (a directory, say) is left alone.
// Output: false when something other than a regular file or link is there,
// or the removal failed; true when nothing of that name is left.
bool remove_regular(std::string_view name);

// partial_name: the name a file is written under until it is complete: the
// final name followed by ".part", in the same directory, so that renaming it
// to the final name is atomic.
std::string partial_name(std::string_view final_name);

// publish: closes `ch`, which holds a file written under
// partial_name(final_name), and renames it to `final_name`: readers of the
// final name see the whole file or nothing. Throws fields::OutputError naming
// the file when the rename fails (the partial file is then removed).
void publish(Channel& ch, std::string_view final_name);

// A trace file being read: its channel, the name segin opens it by when the
// channel is not open, the sample count and interval segin sets whenever it
// opens the file, and the header of the record read last through it. dvel
// keeps its input trace channel this way, so `ns` and `dt` of the run are
// refreshed each time a trace file is opened, and `header` is the header of
// the trace most recently read, whichever file it came from (the plot titles
// take their label and date from it).
struct Reader {
    Channel& channel;
    std::string name;
    int ns = 0;
    float dt = 0.0f;
    int maxns = kMaxSamples;
    // Replaced by every record read for this reader (by read, or by the
    // read-ahead and filter batches that take records in its stead); kept
    // when a read fails.
    Header header{};

    // segin for record `irec` into `trace` and `header`; returns the end flag.
    int read(int irec, std::span<float> trace) {
        return segin(channel, maxns, ns, trace, dt, name, irec, header);
    }
};

// Room for the fast kernels (dvel/simd): buffers of a few traces for the
// read-ahead of the velocity sweeps (dvel/velocity/trace_run.h) and the
// batches of the filter stage (dvel/filter/stage.h). They start empty, grow
// on first use to what the run's trace length needs and are reused by every
// later sweep and stage; the reference kernels never touch them.
struct FastRoom {
    std::vector<float> ahead;           // read-ahead: traces one after the other
    std::vector<Header> ahead_headers;  // read-ahead: their headers
    std::vector<float> batch;           // filter batch: traces one after the other
    std::vector<float> lanes;           // filter batch: interleaved, a trace per vector lane
};

// The four trace work arrays s1, s2, s4, s5, created once per run and shared
// by every routine that reads or processes traces, and the room of the fast
// kernels. Sample k (from 1) of a trace is entry k - 1.
struct WorkArrays {
    std::vector<float> s1 = std::vector<float>(kBufferSamples, 0.0f);
    std::vector<float> s2 = std::vector<float>(kBufferSamples, 0.0f);
    std::vector<float> s4 = std::vector<float>(kBufferSamples, 0.0f);
    std::vector<float> s5 = std::vector<float>(kBufferSamples, 0.0f);
    FastRoom fast;
};

}  // namespace seg

#include "seg/file_kind.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "fields/errors.h"
#include "fields/fields.h"
#include "seg/regular_file.h"
#include "seg/seg.h"

namespace seg {
namespace {

constexpr int kTextualBytes = 3200;
constexpr int kFileHeaderBytes = 3600;
constexpr int kFormatAt = 3224;           // sample format code, bytes 3225-3226
constexpr int kExtendedTextualAt = 3504;  // extended textual header count, bytes 3505-3506
// Extended textual headers a hint looks past to find trace 1 (each 3200
// bytes): files hold a few at most; a count beyond this is no count a
// writer meant, and the hint then just leaves the option out.
constexpr int kMaxExtendedTextual = 100;

// Input:  p two bytes; big their order.
// Output: the signed 16-bit value they hold.
std::int16_t load_i16(const unsigned char* p, bool big) {
    const unsigned v = big ? (unsigned{p[0]} << 8) | p[1] : (unsigned{p[1]} << 8) | p[0];
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// Input:  v a value in seconds. Output: its shortest decimal text.
std::string seconds_text(float v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

// Input:  code a sample format code. Output: whether SEG-Y assigns it
//         (1 to 16 but the obsolete 4 and the unassigned 13 and 14).
bool segy_format(int code) { return code >= 1 && code <= 16 && code != 4 && code != 13 && code != 14; }

// Input:  c one byte of a textual header.
// Output: whether it is a printable character (or the padding NUL some
//         writers use) in ASCII, and in EBCDIC (code page 037).
bool ascii_text(unsigned char c) { return c == 0 || (c >= 0x20 && c <= 0x7E); }
bool ebcdic_text(unsigned char c) {
    return c == 0 || c == 0x40 || (c >= 0x4A && c <= 0x50) || (c >= 0x5A && c <= 0x61) ||
           (c >= 0x6A && c <= 0x6F) || (c >= 0x79 && c <= 0x7F) || (c >= 0x81 && c <= 0x89) ||
           (c >= 0x91 && c <= 0x99) || (c >= 0xA1 && c <= 0xA9) || (c >= 0xC0 && c <= 0xC9) ||
           (c >= 0xD0 && c <= 0xD9) || c == 0xE0 || (c >= 0xE2 && c <= 0xE9) || (c >= 0xF0 && c <= 0xF9);
}

// Input:  name the file to convert.
// Output: the name of the trace file to convert it into: the same name
//         with the extension .seg, or with -converted.seg when that would
//         be the file itself.
std::string converted_name(const std::string& name) {
    std::filesystem::path out(name);
    out.replace_extension(".seg");
    if (out.string() == name) {
        out = std::filesystem::path(name);
        out.replace_extension();
        out += "-converted.seg";
    }
    return out.string();
}

// Input:  h the 240 bytes of a trace header (either byte order: a 0 reads
//         the same in both).
// Output: whether its elevation scalar (bytes 69-70) or its coordinate
//         scalar (bytes 71-72) is 0.
bool zero_scalar(const unsigned char* h) {
    return (h[offset::elevation_scalar] == 0 && h[offset::elevation_scalar + 1] == 0) ||
           (h[offset::coordinate_scalar] == 0 && h[offset::coordinate_scalar + 1] == 0);
}

// Input:  name a file that looks like SEG-Y; f its start.
// Output: whether the header of its trace 1 (after the extended textual
//         headers bytes 3505-3506 count) has a scalar of 0; false when it
//         cannot be read.
bool segy_zero_scalar(const std::string& name, const FileStart& f) {
    const unsigned char* p = f.bytes.data();
    const bool big = segy_format(load_i16(p + kFormatAt, true));
    const int extended = load_i16(p + kExtendedTextualAt, big);
    if (extended < 0 || extended > kMaxExtendedTextual) return false;
    const long long at = kFileHeaderBytes + static_cast<long long>(kTextualBytes) * extended;
    unsigned char h[kHeaderBytes];
    try {
        const RegularFile file(name, "");
        if (at + kHeaderBytes > file.size()) return false;
        std::size_t done = 0;
        while (done < sizeof h) {
            const ssize_t got = ::pread(file.fd(), h + done, sizeof h - done,
                                        static_cast<off_t>(at + static_cast<long long>(done)));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
    } catch (const fields::Error&) {
        return false;
    }
    return zero_scalar(h);
}

}  // namespace

// Input:  word a file name or argument.
// Output: the word as a POSIX shell reads it back: unchanged when it holds
//         only letters, digits and ._/+,:=@%- (and does not start with -),
//         else in single quotes (a quote inside written '\'').
std::string shell_word(const std::string& word) {
    bool plain = !word.empty() && word[0] != '-';
    for (const unsigned char c : word)
        if (!std::isalnum(c) && std::strchr("._/+,:=@%-", c) == nullptr) plain = false;
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

FileStart read_start(std::string_view fname) {
    const std::string name(fname);
    const RegularFile file(name, "");
    const int fd = file.fd();
    FileStart f;
    f.size = file.size();
    f.bytes.resize(static_cast<std::size_t>(f.size < kFileHeaderBytes ? f.size : kFileHeaderBytes));
    std::size_t done = 0;
    while (done < f.bytes.size()) {
        const ssize_t got =
            ::pread(fd, f.bytes.data() + done, f.bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw fields::InputError("cannot read '" + name + "': " + std::strerror(errno));
        if (got == 0) break;  // shrunk meanwhile: what is there
        done += static_cast<std::size_t>(got);
    }
    f.bytes.resize(done);
    return f;
}

// A record is 240 header bytes and 4 ns sample bytes:
//   length = 240 + 4 ns,  records = size / length, whole when size % length = 0.
// The interval is read as segin reads it: interval / 1000 s when the unit
// field (bytes 35-36) is above 1, else interval / 1 000 000 s.
TraceFileReading read_as_trace_file(const FileStart& f, bool big) {
    TraceFileReading r;
    if (f.size == 0) {
        r.why = "the file is empty";
        return r;
    }
    if (f.bytes.size() < static_cast<std::size_t>(kHeaderBytes)) {
        r.why = "its " + std::to_string(f.size) + " bytes do not hold a 240-byte trace header";
        return r;
    }
    r.ns = load_i16(f.bytes.data() + offset::sample_count, big);
    Header h;
    h.set_i16(offset::sample_interval, load_i16(f.bytes.data() + offset::sample_interval, big));
    h.set_i16(offset::interval_unit, load_i16(f.bytes.data() + offset::interval_unit, big));
    r.dt = h.interval_seconds();
    if (r.ns < 1) {
        r.why = "record 1 has a sample count of " + std::to_string(r.ns);
        return r;
    }
    const long long length = kHeaderBytes + 4LL * r.ns;
    if (f.size % length != 0) {
        r.why = "its " + std::to_string(f.size) + " bytes are not a whole number of " +
                std::to_string(length) + "-byte records of " + std::to_string(r.ns) +
                " samples (record 1's count)";
        return r;
    }
    r.whole = true;
    r.records = f.size / length;
    if (!(r.dt > 0.0f)) {
        r.why = "record 1 has a sample interval of " + seconds_text(r.dt) + " s";
        return r;
    }
    r.holds = true;
    return r;
}

bool looks_like_segy(const FileStart& f) {
    if (f.size < kFileHeaderBytes + kHeaderBytes ||
        f.bytes.size() < static_cast<std::size_t>(kFileHeaderBytes))
        return false;
    const unsigned char* p = f.bytes.data();
    if (!segy_format(load_i16(p + kFormatAt, true)) && !segy_format(load_i16(p + kFormatAt, false)))
        return false;
    // Text: nearly every byte printable in one of the two codes (a few
    // stray bytes are allowed for writers that put control characters in).
    int ascii = 0, ebcdic = 0;
    for (int i = 0; i < kTextualBytes; ++i) {
        ascii += ascii_text(p[i]);
        ebcdic += ebcdic_text(p[i]);
    }
    const int needed = kTextualBytes * 9 / 10;
    return ascii >= needed || ebcdic >= needed;
}

std::string foreign_file_hint(std::string_view fname) {
    const std::string name(fields::trimmed(fname));
    FileStart f;
    try {
        f = read_start(name);
    } catch (const fields::Error&) {
        return "";
    }
    // Field files mostly carry scalars of 0, meaning no scaling, which
    // dvel and vspq would multiply by: the command then asks for 1 in
    // their place. Trace 1 stands for the file.
    const std::string out = shell_word(converted_name(name));
    if (looks_like_segy(f))
        return "looks like a SEG-Y file, not a trace file; convert it with: segy2seg " +
               std::string(segy_zero_scalar(name, f) ? "--zero-scalars-as-one " : "") + shell_word(name) +
               " " + out;
    if (read_as_trace_file(f, true).holds && !read_as_trace_file(f, false).holds)
        return "looks like a big-endian trace file (as Seismic Unix writes them), not a little-endian one; "
               "convert it with: segy2seg " +
               std::string(zero_scalar(f.bytes.data()) ? "--zero-scalars-as-one " : "") +
               "--input-format be-seg " + shell_word(name) + " " + out;
    return "";
}

}  // namespace seg

#include "seg/seg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/input_file.h"
#include "fields/errors.h"
#include "fields/fields.h"
#include "seg/regular_file.h"

namespace seg {
namespace {

std::uint32_t load_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void store_le32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Samples between file bytes and floats; a plain copy on little-endian hosts.
void load_samples(float* out, const unsigned char* p, int n) {
    if (n <= 0) return;  // out may be the data of an empty span
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, p, static_cast<std::size_t>(n) * 4);
    } else {
        for (int i = 0; i < n; ++i) out[i] = std::bit_cast<float>(load_le32(p + 4 * i));
    }
}

void store_samples(unsigned char* p, const float* in, int n) {
    if (n <= 0) return;  // in may be the data of an empty span
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, in, static_cast<std::size_t>(n) * 4);
    } else {
        for (int i = 0; i < n; ++i) store_le32(p + 4 * i, std::bit_cast<std::uint32_t>(in[i]));
    }
}

long long record_length_for(int ns) { return (static_cast<long long>(ns) + 60) * 4; }

// Reads exactly `len` bytes at `off`; false on a short read or an error.
bool read_at(int fd, unsigned char* buf, long long len, long long off) {
    long long done = 0;
    while (done < len) {
        const ssize_t got = ::pread(fd, buf + done, static_cast<std::size_t>(len - done), off + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

void write_at(int fd, const unsigned char* buf, long long len, long long off, const std::string& name) {
    long long done = 0;
    while (done < len) {
        const ssize_t put = ::pwrite(fd, buf + done, static_cast<std::size_t>(len - done), off + done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            throw fields::OutputError("cannot write trace file '" + name +
                                      "': " + std::strerror(put < 0 ? errno : EIO));
        done += put;
    }
}

// The records a channel knows (Channel::known_): whole, and holding the
// file's own sample count.
//
// A record read straight into the caller's trace buffer cannot be taken back:
// if it turned out to be short, or to hold a sample count other than the
// file's, the buffer would already be overwritten, where segin must leave it
// (or its tail) as it was. So a record is read straight into the buffer only
// when an earlier read of it through the same channel, into the channel's own
// record buffer, found it well-formed with the file's sample count, and
// nothing has been written through the channel since (any write may have
// changed it): segout and segout_run clear what the channel knows, and so
// does closing it. The callers read the same records again and again (once
// per trial velocity and search step), so all but the first read of each
// record go straight into the work array: one positioned read, no copy.
// Like the record length fixed at opening, this relies on no other process,
// and no other channel, changing a file while it is open for reading: dvel
// never reads and writes one file at once (it refuses an input that is one
// of its outputs).
bool is_known(const std::vector<bool>& known, int irec) {
    const auto i = static_cast<std::size_t>(irec - 1);
    return i < known.size() && known[i];
}

void mark_known(std::vector<bool>& known, int irec) {
    const auto i = static_cast<std::size_t>(irec - 1);
    if (i >= known.size()) known.resize(std::max<std::size_t>(i + 1, 2 * known.size()), false);
    known[i] = true;
}

// One positioned read of a whole record at `off`: the header into `head`, the
// samples into `rest`. False when the record could not be read in full (the
// caller then reads it through the record buffer, which reports the end).
bool read_split_at(int fd, unsigned char* head, std::size_t head_len, void* rest, std::size_t rest_len,
                   long long off) {
    iovec iov[2] = {{head, head_len}, {rest, rest_len}};
    ssize_t got = 0;
    do {
        got = ::preadv(fd, iov, 2, off);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(head_len + rest_len);
}

// The stop when record 1 holds more samples (ns) than the caller takes
// (maxns): status 1 and the dimension message, for the program to write to
// standard output.
[[noreturn]] void dimension_abort(int maxns, int ns) {
    throw fields::Stop{1, fields::free_line("  ABORT!!!!---dimensions exceeded") +
                              fields::fixed_line(" Maximum Trace Length = " + fields::int_(maxns, 5)) +
                              fields::fixed_line(" Current Trace Length = " + fields::int_(ns, 5)) +
                              fields::free_line("  Use RSAM to resample data OR") +
                              fields::free_line("    increase program dimensions")};
}

}  // namespace

std::int16_t Header::i16(int off) const {
    const auto u = static_cast<std::uint16_t>(bytes[off] | (bytes[off + 1] << 8));
    return static_cast<std::int16_t>(u);
}

std::int32_t Header::i32(int off) const { return static_cast<std::int32_t>(load_le32(bytes.data() + off)); }

void Header::set_i16(int off, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    bytes[off] = static_cast<unsigned char>(u);
    bytes[off + 1] = static_cast<unsigned char>(u >> 8);
}

void Header::set_i32(int off, std::int32_t v) {
    store_le32(bytes.data() + off, static_cast<std::uint32_t>(v));
}

std::string Header::label() const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset::label), 4);
}

float Header::interval_seconds() const {
    const float interval = static_cast<float>(sample_interval());
    return interval_unit() > 1 ? interval / 1000.0f : interval / 1000000.0f;
}

Channel::~Channel() { close(); }

void Channel::close() {
    if (fd_ >= 0) ::close(fd_);
    known_.clear();
    fd_ = -1;
    writable_ = false;
    record_length_ = 0;
    name_.clear();
}

int segin(Channel& ch, int maxns, int& ns, std::span<float> trace, float& dt, std::string_view fname,
          int irec, Header& header) {
    if (!ch.is_open()) {
        const std::string name(fields::trimmed(fname));
        // Anything but a regular file is no trace file, and a FIFO without
        // a writer would hold a blocking open for ever.
        const common::OpenedInput opened = common::open_input(name);
        if (opened.status != common::OpenedInput::Status::opened) return 1;
        const int fd = opened.fd;
        Header first;
        if (!read_at(fd, first.bytes.data(), kHeaderBytes, 0)) {
            ::close(fd);
            return 1;
        }
        // `header` is left alone here: only a record actually read replaces
        // it, so every failure leaves the caller's header as it was.
        const int count = first.sample_count();
        if (count < 1) {
            ::close(fd);
            return 1;
        }
        if (count > maxns) {
            ::close(fd);
            dimension_abort(maxns, count);
        }
        ns = count;
        dt = first.interval_seconds();
        ch.fd_ = fd;
        ch.writable_ = false;
        ch.record_length_ = record_length_for(count);
        ch.name_ = name;
        ch.record_.assign(static_cast<std::size_t>(ch.record_length_), 0);
    }
    if (irec < 1) return 1;
    const long long len = ch.record_length_;
    if (static_cast<long long>(ch.record_.size()) < len) ch.record_.assign(static_cast<std::size_t>(len), 0);
    const long long off = (static_cast<long long>(irec) - 1) * len;
    const int file_ns = static_cast<int>((len - kHeaderBytes) / 4);
    if constexpr (std::endian::native == std::endian::little) {
        if (file_ns <= maxns && static_cast<std::size_t>(file_ns) <= trace.size() &&
            is_known(ch.known_, irec) &&
            read_split_at(ch.fd_, ch.record_.data(), kHeaderBytes, trace.data(),
                          static_cast<std::size_t>(len - kHeaderBytes), off)) {
            std::memcpy(header.bytes.data(), ch.record_.data(), kHeaderBytes);
            return 0;
        }
    }
    if (!read_at(ch.fd_, ch.record_.data(), len, off)) return 1;
    const unsigned char* rec = ch.record_.data();
    const auto n =
        static_cast<std::int16_t>(rec[offset::sample_count] | (rec[offset::sample_count + 1] << 8));
    if (n < 0 || record_length_for(n) > len || n > maxns || static_cast<std::size_t>(n) > trace.size())
        return 1;
    std::memcpy(header.bytes.data(), rec, kHeaderBytes);
    load_samples(trace.data(), rec + kHeaderBytes, n);
    if (n == file_ns) mark_known(ch.known_, irec);
    return 0;
}

int read_run(Channel& ch, int ns, int irec, int count, std::span<Header> headers, std::span<float> samples) {
    count = std::min({count, kRunRecords, static_cast<int>(headers.size())});
    if (!ch.is_open() || ch.writable_ || ns < 1 || irec < 1 || count < 1 ||
        ch.record_length_ != record_length_for(ns) ||
        samples.size() < static_cast<std::size_t>(count) * static_cast<std::size_t>(ns))
        return 0;
    const long long len = ch.record_length_;
    const std::size_t sample_bytes = static_cast<std::size_t>(len - kHeaderBytes);
    iovec iov[2 * kRunRecords];
    for (int l = 0; l < count; ++l) {
        iov[2 * l] = {headers[static_cast<std::size_t>(l)].bytes.data(), kHeaderBytes};
        iov[2 * l + 1] = {samples.data() + static_cast<std::size_t>(l) * static_cast<std::size_t>(ns),
                          sample_bytes};
    }
    ssize_t got = 0;
    do {
        got = ::preadv(ch.fd_, iov, 2 * count, (static_cast<long long>(irec) - 1) * len);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return 0;
    // A regular file reads short only at its end: the whole records are those
    // before it.
    const int whole = static_cast<int>(std::min<long long>(got / len, count));
    int taken = 0;
    while (taken < whole && headers[static_cast<std::size_t>(taken)].sample_count() == ns) {
        if constexpr (std::endian::native != std::endian::little) {
            float* t = samples.data() + static_cast<std::size_t>(taken) * static_cast<std::size_t>(ns);
            for (int i = 0; i < ns; ++i) {
                unsigned char b[4];
                std::memcpy(b, t + i, 4);
                t[i] = std::bit_cast<float>(load_le32(b));
            }
        }
        ++taken;
    }
    return taken;
}

namespace {

// What segout and segout_run check and compute before writing: the interval
// fields, the record length of ns samples, the open writable channel.
struct WritePlan {
    long long len;  // record length of ns samples
    std::int16_t interval;
    std::int16_t unit;
};

WritePlan plan_write(int& fd, bool& writable, long long& record_length, std::string& ch_name,
                     std::vector<unsigned char>& record, int ns, std::size_t have, float dt,
                     std::string_view fname, int irec) {
    const std::string name = fd >= 0 ? ch_name : std::string(fields::trimmed(fname));
    if (ns < 0 || ns > kMaxSamples || static_cast<std::size_t>(ns) > have)
        throw fields::OutputError("cannot write trace file '" + name + "': sample count " +
                                  std::to_string(ns) + " out of range");
    if (irec < 1)
        throw fields::OutputError("cannot write trace file '" + name + "': record number " +
                                  std::to_string(irec));

    // Interval: microseconds while they fit the 16-bit field, else milliseconds.
    const float x = 1000000.0f * dt;
    float rounded = 0.0f;
    std::int16_t unit = 1;
    if (x < 32768.0f) {
        rounded = std::trunc(dt * 1000000.0f + 0.5f);
    } else {
        rounded = std::trunc(dt * 1000.0f + 0.5f);
        unit = 2;
    }
    if (!(rounded >= -32768.0f && rounded <= 32767.0f))
        throw fields::OutputError("cannot write trace file '" + name + "': sample interval " +
                                  std::to_string(dt) + " s does not fit the header");

    // The arguments are checked before the file is opened, so a call that
    // fails on them creates no file.
    const long long len = record_length_for(ns);
    if (fd < 0) {
        const int opened = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (opened < 0)
            throw fields::OutputError("cannot create trace file '" + name + "': " + std::strerror(errno));
        fd = opened;
        writable = true;
        record_length = len;
        ch_name = name;
        record.assign(static_cast<std::size_t>(len), 0);
    }
    if (!writable) throw fields::OutputError("cannot write trace file '" + ch_name + "': opened for reading");
    if (len > record_length)
        throw fields::OutputError("cannot write trace file '" + ch_name + "': " + std::to_string(ns) +
                                  " samples do not fit its records of " +
                                  std::to_string((record_length - kHeaderBytes) / 4) + " samples");
    return {len, static_cast<std::int16_t>(rounded), unit};
}

void set_written_fields(Header& h, int ns, const WritePlan& plan) {
    h.set_i16(offset::sample_count, static_cast<std::int16_t>(ns));
    h.set_i16(offset::sample_interval, plan.interval);
    h.set_i16(offset::interval_unit, plan.unit);
}

// Writes the whole of `iov` at `off`, resuming after partial writes.
void write_vector_at(int fd, iovec* iov, int cnt, long long off, const std::string& name) {
    while (cnt > 0) {
        const ssize_t put = ::pwritev(fd, iov, cnt, off);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            throw fields::OutputError("cannot write trace file '" + name +
                                      "': " + std::strerror(put < 0 ? errno : EIO));
        off += put;
        auto left = static_cast<std::size_t>(put);
        while (cnt > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --cnt;
        }
        if (cnt > 0) {
            iov->iov_base = static_cast<unsigned char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
}

}  // namespace

void segout(Channel& ch, int ns, std::span<const float> trace, float dt, std::string_view fname, int irec,
            const Header& header) {
    const WritePlan plan = plan_write(ch.fd_, ch.writable_, ch.record_length_, ch.name_, ch.record_, ns,
                                      trace.size(), dt, fname, irec);
    const long long len = plan.len;
    ch.note_write();
    Header written = header;
    set_written_fields(written, ns, plan);
    // The whole record goes out, a shorter trace zero-padded to the channel's
    // record length: a file written here always holds whole records, so every
    // record written can be read back (a trailing partial record is not one).
    unsigned char* rec = ch.record_.data();
    std::memcpy(rec, written.bytes.data(), kHeaderBytes);
    store_samples(rec + kHeaderBytes, trace.data(), ns);
    std::memset(rec + len, 0, static_cast<std::size_t>(ch.record_length_ - len));
    write_at(ch.fd_, rec, ch.record_length_, (static_cast<long long>(irec) - 1) * ch.record_length_,
             ch.name_);
}

void segout_run(Channel& ch, int ns, std::span<const float> samples, float dt, std::string_view fname,
                int irec, std::span<const Header> headers) {
    const std::size_t count = headers.size();
    if (count == 0) return;
    // Every trace but the last must be whole; the last needs ns samples, as
    // segout's trace does.
    const std::size_t per = static_cast<std::size_t>(ns < 0 ? 0 : ns);
    const std::size_t before = (count - 1) * per;
    const std::size_t have = samples.size() >= before ? samples.size() - before : 0;
    if (irec > 0 && static_cast<long long>(count) - 1 > 2147483647LL - irec)
        throw fields::OutputError("cannot write trace file '" + std::string(fields::trimmed(fname)) +
                                  "': record numbers beyond the last");
    const WritePlan plan =
        plan_write(ch.fd_, ch.writable_, ch.record_length_, ch.name_, ch.record_, ns, have, dt, fname, irec);
    ch.note_write();
    const long long reclen = ch.record_length_;
    const auto pad = static_cast<std::size_t>(reclen - plan.len);

    if constexpr (std::endian::native == std::endian::little) {
        // Headers as written, side by side in the channel's buffer; samples
        // straight from the caller; the padding of a shorter trace from one
        // zeroed block the channel keeps.
        std::vector<Header>& heads = ch.run_headers_;
        std::vector<unsigned char>& zeros = ch.zeros_;
        heads.assign(headers.begin(), headers.end());
        if (zeros.size() < pad) zeros.assign(pad, 0);
        constexpr std::size_t kRecordsPerWrite = 256;  // 3 pieces each, under IOV_MAX
        iovec iov[3 * kRecordsPerWrite];
        for (std::size_t first = 0; first < count; first += kRecordsPerWrite) {
            const std::size_t last = std::min(count, first + kRecordsPerWrite);
            int pieces = 0;
            for (std::size_t l = first; l < last; ++l) {
                set_written_fields(heads[l], ns, plan);
                iov[pieces++] = {heads[l].bytes.data(), kHeaderBytes};
                if (per > 0) iov[pieces++] = {const_cast<float*>(samples.data() + l * per), per * 4};
                if (pad > 0) iov[pieces++] = {zeros.data(), pad};
            }
            write_vector_at(ch.fd_, iov, pieces,
                            (static_cast<long long>(irec) - 1 + static_cast<long long>(first)) * reclen,
                            ch.name_);
        }
    } else {
        for (std::size_t l = 0; l < count; ++l) {
            Header written = headers[l];
            set_written_fields(written, ns, plan);
            unsigned char* rec = ch.record_.data();
            std::memcpy(rec, written.bytes.data(), kHeaderBytes);
            store_samples(rec + kHeaderBytes, samples.data() + l * per, ns);
            std::memset(rec + plan.len, 0, pad);
            write_at(ch.fd_, rec, reclen,
                     (static_cast<long long>(irec) - 1 + static_cast<long long>(l)) * reclen, ch.name_);
        }
    }
}

}  // namespace seg

namespace seg {

FileShape inspect(std::string_view fname) {
    const std::string name(fields::trimmed(fname));
    const RegularFile file(name, "trace file ");
    const int fd = file.fd();
    const long long size = file.size();
    FileShape shape;
    Header first;
    if (!read_at(fd, first.bytes.data(), kHeaderBytes, 0)) {
        shape.partial = size > 0;
        return shape;
    }
    shape.header = true;
    shape.ns = first.sample_count();
    shape.dt = first.interval_seconds();
    if (shape.ns < 1) {
        shape.partial = true;
        return shape;
    }
    const long long len = record_length_for(shape.ns);
    shape.records = size / len;
    shape.partial = size % len != 0;
    unsigned char count[2];
    for (long long r = 2; r <= shape.records; ++r) {
        if (!read_at(fd, count, 2, (r - 1) * len + offset::sample_count))
            throw fields::InputError("cannot read trace file '" + name + "': " + std::strerror(errno));
        const auto n = static_cast<std::int16_t>(count[0] | (count[1] << 8));
        if (n != shape.ns) {
            shape.odd_record = r > 2147483647LL ? 2147483647 : static_cast<int>(r);
            shape.odd_count = n;
            break;
        }
    }
    return shape;
}

bool remove_regular(std::string_view fname) {
    const std::string name(fname);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

std::string partial_name(std::string_view final_name) {
    return std::string(fields::trimmed(final_name)) + ".part";
}

void publish(Channel& ch, std::string_view final_name) {
    const std::string final_path(fields::trimmed(final_name));
    const std::string part = partial_name(final_path);
    ch.close();
    if (::rename(part.c_str(), final_path.c_str()) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        throw fields::OutputError("cannot write trace file '" + final_path + "': " + std::strerror(error));
    }
}

}  // namespace seg

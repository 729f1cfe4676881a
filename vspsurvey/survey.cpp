#include "vspsurvey/survey.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/input_file.h"
#include "dvel/geometry/gather.h"
#include "fields/errors.h"
#include "seg/file_kind.h"
#include "segy/segy_layout.h"
#include "segy/segy_record.h"
#include "vspsurvey/counted.h"

namespace vspsurvey {
namespace {

// The bytes of a file on disk, read at any offset.
class FileBytes : public segyconv::ByteSource {
public:
    // Input:  path a regular file. Notes: throws fields::InputError naming it;
    //         a FIFO or a device is refused without waiting on it.
    explicit FileBytes(const std::string& path) {
        const common::OpenedInput in = common::open_input(path);
        if (in.status == common::OpenedInput::Status::failed)
            throw fields::InputError("vspsurvey: " + path + ": " +
                                     (in.error == ENOENT ? std::string("no such file")
                                                         : "cannot be read: " + common::input_problem(in)));
        if (in.status != common::OpenedInput::Status::opened)
            throw fields::InputError("vspsurvey: " + path + ": " + common::input_problem(in));
        fd_ = in.fd;
        size_ = in.size;
    }
    ~FileBytes() override { ::close(fd_); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    long long size() const override { return size_; }
    bool read(long long offset, unsigned char* buf, std::size_t n) override {
        while (n > 0) {
            const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            buf += got;
            n -= static_cast<std::size_t>(got);
            offset += got;
        }
        return true;
    }

private:
    int fd_ = -1;
    long long size_ = 0;
};

// Input:  reason a FormatError message of the SEG-Y reading.
// Output: the reason without its "not a SEG-Y file: " opening, for a
//         message that already says the file is not SEG-Y.
std::string segy_reason(const std::string& reason) {
    const std::string opening = "not a SEG-Y file: ";
    return reason.rfind(opening, 0) == 0 ? reason.substr(opening.size()) : reason;
}

// Input:  what the message of a failed write; partial the name the gather
//         is written under.
// Output: the reason alone, the trace file writer's opening ("cannot write
//         trace file 'NAME.part': ") taken off, and any other mention of the
//         partial name made the gather's own.
std::string write_reason(std::string what, const std::string& partial, const std::string& path) {
    for (const char* verb : {"cannot write trace file '", "cannot create trace file '"}) {
        const std::string opening = verb + partial + "': ";
        if (what.rfind(opening, 0) == 0) return what.substr(opening.size());
    }
    for (std::size_t at; (at = what.find(partial)) != std::string::npos;)
        what.replace(at, partial.size(), path);
    return what;
}

// Running figures of one gather while the survey is scanned.
struct Tally {
    Gather gather;
    double sum_x = 0.0, sum_y = 0.0;
};

// Input:  v a coordinate as stored, s its scalar. Output: the coordinate,
//         in double, by dvel's rule (s < 0 divides, else multiplies: 0
//         gives 0).
double scaled_coordinate(std::int32_t v, std::int16_t s) {
    const double magnitude = std::abs(static_cast<int>(s));
    return s < 0 ? static_cast<double>(v) / magnitude : magnitude * static_cast<double>(v);
}

// Input:  s a coordinate scalar. Output: the decimals that show its
//         resolution: 1 for -10, 2 for -100; 0 for a multiplier; for a
//         divisor not a power of ten, those of the next power of ten and
//         two more.
int scalar_decimals(std::int16_t s) {
    if (s >= -1) return 0;
    int decimals = 0;
    int power = 1;
    while (power < -static_cast<int>(s)) {
        power *= 10;
        ++decimals;
    }
    return power == -static_cast<int>(s) ? decimals : decimals + 2;
}

}  // namespace

class SurveyFile::Impl {
public:
    // Opens `path` as `format` says, or as the reading that holds (see
    // SurveyFile).
    Impl(const std::string& path, bool zero_as_one, SurveyFormat format)
        : path_(path), zero_as_one_(zero_as_one), bytes_(std::make_unique<FileBytes>(path)) {
        seg::FileStart start;
        try {
            start = seg::read_start(path);
        } catch (const fields::Error& e) {
            throw fields::InputError(std::string("vspsurvey: ") + e.what());
        }
        const seg::TraceFileReading little = seg::read_as_trace_file(start, false);
        const seg::TraceFileReading big = seg::read_as_trace_file(start, true);
        if (format == SurveyFormat::segy) {
            try {
                use_segy();
            } catch (const segyconv::FormatError& e) {
                throw fields::InputError("vspsurvey: '" + path +
                                         "' cannot be read as SEG-Y: " + segy_reason(e.what()));
            }
            return;
        }
        if (format == SurveyFormat::seg || format == SurveyFormat::be_seg) {
            const bool be = format == SurveyFormat::be_seg;
            const seg::TraceFileReading& r = be ? big : little;
            if (!r.whole)
                throw fields::InputError("vspsurvey: '" + path + "' cannot be read as a " +
                                         (be ? "big" : "little") + "-endian trace file: " + r.why);
            use_trace_file(be);
            return;
        }
        std::string as_segy;
        bool damaged = false;
        try {
            use_segy();
            return;
        } catch (const segyconv::DamagedSegy& e) {
            as_segy = e.what();
            damaged = true;
        } catch (const segyconv::FormatError& e) {
            as_segy = e.what();
        }
        // A trace file reading with an interval of 0 or below still holds
        // whole records: taken after those with an interval, so that a
        // big-endian file is not read little-endian for want of one.
        if (little.holds || big.holds || little.whole || big.whole) {
            use_trace_file(!little.holds && (big.holds || !little.whole));
            return;
        }
        // Its binary header reads as SEG-Y's: no point describing it as a
        // trace file.
        if (damaged) throw fields::InputError("vspsurvey: " + path + ": a SEG-Y file, but " + as_segy);
        throw fields::InputError("vspsurvey: '" + path + "' is neither SEG-Y nor a trace file: as SEG-Y, " +
                                 segy_reason(as_segy) + "; as a little-endian trace file, " + little.why +
                                 "; as a big-endian trace file, " + big.why);
    }

    // Trace k (from 0) into header and samples (see SurveyFile::read).
    void read(long long k, seg::Header& header, std::span<float> samples) {
        if (!bytes_->read(layout_.trace0 + k * layout_.stride, raw_.data(), raw_.size()))
            throw fields::InputError("vspsurvey: " + path_ + ": cannot read trace " + std::to_string(k + 1));
        try {
            segyconv::to_trace_record(layout_, raw_.data(), k + 1, zero_as_one_, samples.data(),
                                      record_.data(), notes_);
        } catch (const segyconv::FormatError& e) {
            throw fields::InputError("vspsurvey: " + path_ + ": " + e.what());
        }
        // A trace file's records all hold record 1's count, as dvel needs
        // (a shorter one would be padded with whatever follows it).
        if (!layout_.segy) {
            const int own = static_cast<std::int16_t>(record_[seg::offset::sample_count] |
                                                      (record_[seg::offset::sample_count + 1] << 8));
            if (own != layout_.ns)
                throw fields::InputError("vspsurvey: " + path_ + ": record " + std::to_string(k + 1) +
                                         " holds " + counted(own, "sample") + ", record 1 " +
                                         std::to_string(layout_.ns));
        }
        std::memcpy(header.bytes.data(), record_.data(), seg::kHeaderBytes);
    }

    std::string path_;
    bool zero_as_one_;
    SurveyFormat format_ = SurveyFormat::segy;
    std::unique_ptr<FileBytes> bytes_;
    segyconv::Layout layout_;
    std::vector<unsigned char> raw_, record_;  // one trace as stored, and as a trace record
    segyconv::TraceNotes notes_;

private:
    // The layout of the file read as SEG-Y. Throws segyconv::FormatError.
    void use_segy() {
        layout_ = segyconv::find_segy_layout(*bytes_, std::nullopt);
        format_ = SurveyFormat::segy;
        size_buffers();
    }

    // The layout of the file read as a trace file in one byte order, every
    // record holding record 1's sample count. Throws fields::InputError.
    void use_trace_file(bool big) {
        try {
            layout_ = segyconv::find_trace_file_layout(
                *bytes_, big ? segyconv::ByteOrder::big : segyconv::ByteOrder::little);
        } catch (const segyconv::FormatError& e) {
            throw fields::InputError("vspsurvey: " + path_ + ": " + e.what());
        }
        format_ = big ? SurveyFormat::be_seg : SurveyFormat::seg;
        size_buffers();
        if (big) return;  // each record's own count is checked as it is read
        seg::FileShape shape;
        try {
            shape = seg::inspect(path_);
        } catch (const fields::Error& e) {
            throw fields::InputError("vspsurvey: " + path_ + ": " + e.what());
        }
        if (shape.odd_record != 0)
            throw fields::InputError("vspsurvey: " + path_ + ": record " + std::to_string(shape.odd_record) +
                                     " holds " + counted(shape.odd_count, "sample") + ", record 1 " +
                                     std::to_string(shape.ns));
    }

    // Output: raw_ and record_ sized for one trace of layout_ (once per
    // file: every read reuses them).
    void size_buffers() {
        raw_.resize(static_cast<std::size_t>(layout_.stride));
        record_.resize(seg::kHeaderBytes + 4 * static_cast<std::size_t>(layout_.ns));
    }
};

SurveyFile::SurveyFile(const std::string& path, bool zero_as_one, SurveyFormat format)
    : impl_(std::make_unique<Impl>(path, zero_as_one, format)) {}
SurveyFile::~SurveyFile() = default;
const std::string& SurveyFile::path() const { return impl_->path_; }
long long SurveyFile::traces() const { return impl_->layout_.total; }
int SurveyFile::ns() const { return impl_->layout_.ns; }
SurveyFormat SurveyFile::format() const { return impl_->format_; }
void SurveyFile::read(long long k, seg::Header& header, std::span<float> samples) {
    impl_->read(k, header, samples);
}

std::string gather_dir_name(long long key) { return std::to_string(key); }

std::vector<Gather> scan_survey(SurveyFile& survey, const Key& key) {
    if (survey.traces() < 1) throw fields::InputError("vspsurvey: " + survey.path() + ": holds no traces");
    std::vector<float> samples(seg::kBufferSamples);
    std::map<long long, Tally> tallies;
    seg::Header header;
    for (long long k = 0; k < survey.traces(); ++k) {
        survey.read(k, header, samples);
        const long long value = key_value(header, key);
        const dvel::SourceReceiver g = dvel::findxyz(header);
        const std::int16_t cs = header.coordinate_scalar();
        const double sx = scaled_coordinate(header.source_x(), cs);
        const double sy = scaled_coordinate(header.source_y(), cs);
        auto [it, fresh] = tallies.try_emplace(value);
        Tally& tally = it->second;
        Gather& gather = tally.gather;
        if (fresh) {
            gather.key = value;
            gather.ns = survey.ns();
            gather.dt = header.interval_seconds();
            gather.source_x = sx;
            gather.source_y = sy;
            gather.coordinate_decimals = scalar_decimals(cs);
            gather.elevation_min = gather.elevation_max = g.recelev;
        }
        if (sx != gather.source_x || sy != gather.source_y) gather.several_sources = true;
        gather.coordinate_decimals = std::max(gather.coordinate_decimals, scalar_decimals(cs));
        gather.traces.push_back(k);
        if (header.elevation_scalar() == 0 || header.coordinate_scalar() == 0) ++gather.zero_scalar_traces;
        gather.elevation_min = std::min(gather.elevation_min, g.recelev);
        gather.elevation_max = std::max(gather.elevation_max, g.recelev);
        tally.sum_x += scaled_coordinate(header.receiver_x(), cs);
        tally.sum_y += scaled_coordinate(header.receiver_y(), cs);
    }
    std::vector<Gather> gathers;
    gathers.reserve(tallies.size());
    for (auto& entry : tallies) {
        Tally& tally = entry.second;
        const double n = static_cast<double>(tally.gather.traces.size());
        tally.gather.offset_m =
            std::hypot(tally.sum_x / n - tally.gather.source_x, tally.sum_y / n - tally.gather.source_y);
        gathers.push_back(std::move(tally.gather));
    }
    return gathers;
}

std::string zero_scalar_warning(const std::vector<Gather>& gathers) {
    long long n = 0;
    for (const Gather& g : gathers) n += g.zero_scalar_traces;
    if (n == 0) return "";
    return "vspsurvey: warning: " + std::to_string(n) + (n == 1 ? " trace has" : " traces have") +
           " an elevation or coordinate scalar of 0, read as 0 (dvel multiplies by it); "
           "--zero-scalars-as-one reads " +
           (n == 1 ? "it" : "them") + " as 1\n";
}

void write_gather(SurveyFile& survey, const Gather& gather, const std::string& path) {
    const std::string partial = seg::partial_name(path);
    const std::string what =
        "vspsurvey: gather " + std::to_string(gather.key) + ": cannot write " + path + ": ";
    if (!seg::remove_regular(partial))
        throw fields::OutputError(what + "something that is not a regular file stands at " + partial);
    std::vector<float> samples(seg::kBufferSamples);
    seg::Channel out(2);
    seg::Header header;
    try {
        int irec = 0;
        // Each record goes out under the header of the survey trace it holds.
        for (const long long k : gather.traces) {
            survey.read(k, header, samples);
            seg::segout(out, gather.ns,
                        std::span<const float>(samples.data(), static_cast<std::size_t>(gather.ns)),
                        gather.dt, partial, ++irec, header);
        }
        seg::publish(out, path);
    } catch (const fields::OutputError& e) {
        out.close();
        seg::remove_regular(partial);
        throw fields::OutputError(what + write_reason(e.what(), partial, path));
    } catch (...) {
        out.close();
        seg::remove_regular(partial);
        throw;
    }
}

}  // namespace vspsurvey

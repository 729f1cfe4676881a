#include "vspsurvey/survey.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "dvel/geometry/gather.h"
#include "fields/errors.h"
#include "segy/segy_layout.h"
#include "segy/segy_record.h"

namespace vspsurvey {
namespace {

// The bytes of a file on disk, read at any offset.
class FileBytes : public segyconv::ByteSource {
public:
    // Input:  path a regular file. Notes: throws fields::InputError naming it.
    explicit FileBytes(const std::string& path) : in_(path, std::ios::binary) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            throw fields::InputError(
                "vspsurvey: " + path + ": " +
                (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file"));
        in_.seekg(0, std::ios::end);
        size_ = static_cast<long long>(in_.tellg());
        if (!in_ || size_ < 0) throw fields::InputError("vspsurvey: " + path + ": cannot be read");
    }

    long long size() const override { return size_; }
    bool read(long long offset, unsigned char* buf, std::size_t n) override {
        in_.clear();
        in_.seekg(offset);
        in_.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
        return in_.gcount() == static_cast<std::streamsize>(n);
    }

private:
    std::ifstream in_;
    long long size_ = 0;
};

// Whether `path` ends in ".seg" (any case): a trace file by its name.
bool ends_with_seg(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".seg";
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
    // Opens `path` as SEG-Y, else as a trace file (see SurveyFile).
    Impl(const std::string& path, bool zero_as_one) : path_(path), zero_as_one_(zero_as_one), channel_(1) {
        std::string segy_reason;
        if (!ends_with_seg(path)) {
            bytes_ = std::make_unique<FileBytes>(path);
            try {
                layout_ = segyconv::find_segy_layout(*bytes_, std::nullopt);
                raw_.resize(static_cast<std::size_t>(layout_.stride));
                record_.resize(seg::kHeaderBytes + 4 * static_cast<std::size_t>(layout_.ns));
                return;
            } catch (const segyconv::DamagedSegy& e) {
                // Its headers read as SEG-Y's: no point describing it as a
                // trace file.
                throw fields::InputError("vspsurvey: " + path + ": a SEG-Y file, but " + e.what());
            } catch (const segyconv::FormatError& e) {
                segy_reason = e.what();
                bytes_.reset();
            }
        }
        const std::string as_trace_file = segy_reason.empty() ? "" : " (not SEG-Y: " + segy_reason + ")";
        seg::FileShape shape;
        try {
            shape = seg::inspect(path);
        } catch (const fields::Error& e) {
            throw fields::InputError("vspsurvey: " + path + ": " + e.what() + as_trace_file);
        }
        if (!shape.header || shape.ns < 1 || shape.records == 0)
            throw fields::InputError("vspsurvey: " + path + ": holds no whole trace record" + as_trace_file);
        if (shape.ns > seg::kMaxSamples)
            throw fields::InputError("vspsurvey: " + path + ": record 1 claims " + std::to_string(shape.ns) +
                                     " samples" + as_trace_file);
        if (shape.odd_record != 0)
            throw fields::InputError("vspsurvey: " + path + ": record " + std::to_string(shape.odd_record) +
                                     " holds " + std::to_string(shape.odd_count) + " samples, record 1 " +
                                     std::to_string(shape.ns) + as_trace_file);
        layout_.segy = false;
        layout_.ns = shape.ns;
        layout_.total = shape.records;
    }

    // Trace k (from 0) into header and samples (see SurveyFile::read).
    void read(long long k, seg::Header& header, std::span<float> samples) {
        if (!bytes_) {
            int ieof = 1;
            try {
                int ns = 0;
                float dt = 0.0f;
                ieof = seg::segin(channel_, seg::kMaxSamples, ns, samples, dt, path_, static_cast<int>(k + 1),
                                  header);
            } catch (const fields::Stop&) {
                ieof = 1;
            }
            if (ieof != 0)
                throw fields::InputError("vspsurvey: " + path_ + ": cannot read record " +
                                         std::to_string(k + 1));
            return;
        }
        if (!bytes_->read(layout_.trace0 + k * layout_.stride, raw_.data(), raw_.size()))
            throw fields::InputError("vspsurvey: " + path_ + ": cannot read trace " + std::to_string(k + 1));
        try {
            segyconv::to_trace_record(layout_, raw_.data(), k + 1, zero_as_one_, samples.data(),
                                      record_.data(), notes_);
        } catch (const segyconv::FormatError& e) {
            throw fields::InputError("vspsurvey: " + path_ + ": " + e.what());
        }
        std::memcpy(header.bytes.data(), record_.data(), seg::kHeaderBytes);
    }

    std::string path_;
    bool zero_as_one_;
    seg::Channel channel_;              // trace file input
    std::unique_ptr<FileBytes> bytes_;  // SEG-Y input
    segyconv::Layout layout_;
    std::vector<unsigned char> raw_, record_;  // one trace as stored, and as a trace record
    segyconv::TraceNotes notes_;
};

SurveyFile::SurveyFile(const std::string& path, bool zero_as_one)
    : impl_(std::make_unique<Impl>(path, zero_as_one)) {}
SurveyFile::~SurveyFile() = default;
const std::string& SurveyFile::path() const { return impl_->path_; }
long long SurveyFile::traces() const { return impl_->layout_.total; }
int SurveyFile::ns() const { return impl_->layout_.ns; }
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

void write_gather(SurveyFile& survey, const Gather& gather, const std::string& path) {
    const std::string partial = seg::partial_name(path);
    if (!seg::remove_regular(partial))
        throw fields::OutputError("vspsurvey: " + partial + ": cannot be removed to write the gather afresh");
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
    } catch (...) {
        out.close();
        seg::remove_regular(partial);
        throw;
    }
}

}  // namespace vspsurvey

/*
 * Writes gathers as little-endian records, synthesises a plane wave to fill them, and reads record
 * files back without using the seg library's own reader. Bytes are assembled by shifts, so the
 * results do not depend on the host's byte order. ScratchDir moves the whole process into a
 * temporary directory, which is why relative file names used during its lifetime resolve there.
 * snapshot and changes work as a pair: take one map before an operation and one after, then
 * compare them.
 */
#include "seg/testing/gather.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace seg::testing {
namespace {

// Low byte first: -2 is 0xFFFE as unsigned and is stored as FE FF.
void put16(std::vector<unsigned char>& b, int off, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    b[off] = static_cast<unsigned char>(u & 0xff);
    b[off + 1] = static_cast<unsigned char>(u >> 8);
}

void put32(std::vector<unsigned char>& b, int off, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>((u >> (8 * i)) & 0xff);
}

// Each byte is widened before shifting, because a byte of 0x80 or more promoted to int and shifted
// by 24 would reach the sign bit.
std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

void write_gather(const std::filesystem::path& path, const std::vector<TraceSpec>& traces) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    for (const TraceSpec& t : traces) {
        // Each record is sized by its own trace, so lengths may differ within a file, and header
        // bytes not set below stay zero.
        std::vector<unsigned char> rec(240 + 4 * t.samples.size(), 0);
        put16(rec, 34, t.interval_unit);
        put32(rec, 40, t.receiver_elevation);
        put32(rec, 44, t.source_surface_elevation);
        put32(rec, 48, t.source_depth);
        put16(rec, 68, t.elevation_scalar);
        put16(rec, 70, t.coordinate_scalar);
        put32(rec, 72, t.source_x);
        put32(rec, 76, t.source_y);
        put32(rec, 80, t.receiver_x);
        put32(rec, 84, t.receiver_y);
        put16(rec, 114,
              static_cast<std::int16_t>(t.sample_count >= 0 ? t.sample_count
                                                            : static_cast<int>(t.samples.size())));
        put16(rec, 116, t.sample_interval);
        put16(rec, 156, t.year);
        put16(rec, 158, t.day_of_year);
        std::memcpy(rec.data() + 232, t.label, 4);
        for (std::size_t i = 0; i < t.samples.size(); ++i) {
            std::uint32_t u;
            std::memcpy(&u, &t.samples[i], 4);
            put32(rec, static_cast<int>(240 + 4 * i), static_cast<std::int32_t>(u));
        }
        out.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Trace i sits at depth first_depth + step * i and holds a Ricker wavelet of peak frequency fpeak
// centred at depth / velocity + t0. With depth 100, velocity 2000, t0 0.1 and dt 0.001 the arrival
// is 0.15 s, so the peak of 1.0 falls at sample index 150.
std::vector<TraceSpec> plane_wave_gather(int ntr, int ns, float dt, float first_depth, float step,
                                         float velocity, float fpeak, float t0, std::int32_t surface) {
    std::vector<TraceSpec> traces;
    for (int i = 0; i < ntr; ++i) {
        TraceSpec t;
        const double depth = first_depth + step * i;
        t.source_surface_elevation = surface;
        // The header holds a whole number while the arrival below uses the unrounded depth, so
        // with a fractional depth the two differ by up to half a unit.
        t.receiver_elevation = static_cast<std::int32_t>(std::lround(surface - depth));
        const double arrival = depth / velocity + t0;
        t.samples.resize(static_cast<std::size_t>(ns));
        for (int k = 0; k < ns; ++k) {
            const double a = std::numbers::pi * fpeak * (k * static_cast<double>(dt) - arrival);
            t.samples[static_cast<std::size_t>(k)] =
                static_cast<float>((1.0 - 2.0 * a * a) * std::exp(-a * a));
        }
        // The interval is in microseconds, matching unit 1: dt 0.001 gives 1000. It must fit 16
        // signed bits, so dt has to stay below about 0.0328 s.
        t.sample_interval = static_cast<std::int16_t>(std::lround(dt * 1e6));
        t.interval_unit = 1;
        traces.push_back(std::move(t));
    }
    return traces;
}

// A file that cannot be opened reads as no bytes and gives an empty list, as does one shorter than
// a header.
std::vector<RawRecord> read_raw(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RawRecord> records;
    if (bytes.size() < 240) return records;
    // The first record's count sets the length for the whole file, so the records must all be
    // equally long.
    const auto ns = static_cast<std::int16_t>(bytes[114] | (bytes[115] << 8));
    if (ns < 1) return records;
    const std::size_t len = 240 + 4 * static_cast<std::size_t>(ns);
    // An incomplete tail is dropped: with 4 samples a record takes 256 bytes, so 600 bytes give
    // two records and 88 are ignored.
    for (std::size_t off = 0; off + len <= bytes.size(); off += len) {
        RawRecord r;
        r.header.assign(bytes.begin() + static_cast<long>(off), bytes.begin() + static_cast<long>(off + 240));
        r.samples.resize(static_cast<std::size_t>(ns));
        for (int k = 0; k < ns; ++k) {
            const std::uint32_t u = get32(bytes.data() + off + 240 + 4 * k);
            std::memcpy(&r.samples[static_cast<std::size_t>(k)], &u, 4);
        }
        records.push_back(std::move(r));
    }
    return records;
}

ScratchDir::ScratchDir() {
    // Saved before anything changes, so the destructor can return to it; nested instances must
    // therefore end in reverse order.
    previous_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "dveltest.XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and tmpl then holds
    // the real name.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    std::filesystem::current_path(path_);
}

// Leaves the directory before deleting it, so the process is not left in a removed one. The
// error_code overloads report failures without throwing filesystem errors from a destructor.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

// A missing file gives an empty string, the same as an empty file, so comparing two results does
// not prove that either exists.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keys are relative to dir, so snapshots of different directories can be compared; directories get
// a marker entry, so even an empty one shows up.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        files[std::filesystem::relative(e.path(), dir).string()] =
            e.is_directory() ? "<dir>" : read_file(e.path());
    return files;
}

// An empty result means no difference. From {x:1, y:2} to {x:1, y:3, z:4} it gives "y z (new) "; a
// deleted file is listed just like a changed one.
std::string changes(const std::map<std::string, std::string>& a,
                    const std::map<std::string, std::string>& b) {
    std::string names;
    for (const auto& [name, bytes] : a)
        if (!b.contains(name) || b.at(name) != bytes) names += name + " ";
    for (const auto& [name, bytes] : b)
        if (!a.contains(name)) names += name + " (new) ";
    return names;
}

}  // namespace seg::testing

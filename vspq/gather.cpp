/*
 * Picks the run of traces between two elevations and later serves their samples one trace at a
 * time. read_window inspects the file, reads each record once to decode its geometry, lets
 * dvel::zrange choose the first and last trace, and keeps number, distance and cosine for that
 * run. WindowReader opens the same file again from the resulting Gather, which must outlive it,
 * and checks every record it reads against the sample count found earlier.
 */
#include "vspq/gather.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "dvel/geometry/gather.h"
#include "dvel/geometry/window.h"
#include "fields/errors.h"
#include "seg/advice.h"
#include "seg/file_kind.h"
#include "seg/seg.h"
#include "vspq/precision.h"

namespace vspq {
namespace {

// Input:  a depth, m. Output: its shortest text ("100", "12.5").
std::string depth_text(float depth) {
    std::ostringstream s;
    // Default stream formatting gives at most six significant digits and drops trailing zeros,
    // where std::to_string would print 12.500000.
    s << depth;
    return s.str();
}

}  // namespace

Gather read_window(const std::string& file, double emin, double emax) {
    // Builds the error without throwing it, so each refusal below reads as a throw at the place it
    // is decided.
    const auto fail = [&](const std::string& why) {
        return fields::InputError("vspq: gather '" + file + "': " + why);
    };
    const seg::FileShape shape = seg::inspect(file);  // throws InputError naming the file
    // A file refused below, or one with bytes beyond its last whole record,
    // may be SEG-Y or a big-endian trace file: said so, with its conversion.
    if (!shape.header || shape.records < 1 || shape.odd_record > 0 || shape.partial || !(shape.dt > 0.0f)) {
        // An empty hint falls through to the specific messages below. A file whose only oddity is
        // a partial last record passes those too, and its whole records are used.
        const std::string hint = seg::foreign_file_hint(file);
        if (!hint.empty()) throw fields::InputError("vspq: gather '" + file + "' " + hint);
    }
    if (!shape.header || shape.records < 1) throw fail("no trace record");
    if (shape.odd_record > 0)
        throw fail("record " + std::to_string(shape.odd_record) + " holds " +
                   counted(static_cast<std::size_t>(shape.odd_count), "sample") + " where record 1 holds " +
                   std::to_string(shape.ns));
    if (shape.records > kMaxRecords)
        throw fail(std::to_string(shape.records) + " records, more than the " + std::to_string(kMaxRecords) +
                   " a window is chosen from");

    Gather g;
    g.file = file;
    g.records = static_cast<int>(shape.records);
    seg::Channel channel(1);
    seg::Reader reader{channel, file};
    std::vector<float> buffer(seg::kBufferSamples, 0.0f);
    dvel::Geometry geometry(g.records);
    // Records count from 1, so these arrays have one more slot than there are records and slot 0
    // goes unused. A cosine stays 1 where the distance is 0.
    std::vector<double> distance(static_cast<std::size_t>(g.records) + 1, 0.0);
    std::vector<double> cosine(static_cast<std::size_t>(g.records) + 1, 1.0);
    int zero_scalars = 0;  // traces whose elevation scalar is 0
    for (int i = 1; i <= g.records; ++i) {
        if (reader.read(i, buffer) != 0) throw fail("record " + std::to_string(i) + " cannot be read");
        // This test waits until record 1 has been read because its message quotes that record's
        // header fields.
        if (i == 1 && !(shape.dt > 0.0f))
            throw fail(
                "the sample interval of record 1 is not above 0 s (header bytes 117-118 hold " +
                std::to_string(static_cast<std::uint16_t>(reader.header.sample_interval())) +
                ", read as a signed 16-bit count; unit field, bytes 35-36: " +
                std::to_string(reader.header.interval_unit()) + ")" +
                (reader.header.sample_interval() == 0 ? "; " + seg::missing_interval_advice(file) : ""));
        const dvel::SourceReceiver sr = dvel::findxyz(reader.header);
        if (reader.header.elevation_scalar() == 0) ++zero_scalars;
        geometry.elev[static_cast<std::size_t>(i)] = sr.recelev;
        // Vertical offset between source and receiver, without sign: a source at elevation 10 and
        // depth 2 with a receiver at -92 gives |8 + 92| = 100.
        geometry.depth[static_cast<std::size_t>(i)] = std::fabs((sr.srcelev - sr.srcdep) - sr.recelev);
        distance[static_cast<std::size_t>(i)] = sr.dist;
        // The guard avoids dividing by zero, and the cap keeps rounding in the single-precision
        // distance from pushing the ratio past 1. A vertical offset of 300 over a distance of 500
        // gives 0.6.
        if (sr.dist > 0.0f)
            cosine[static_cast<std::size_t>(i)] = std::min(
                1.0, std::fabs((sr.srcelev - sr.srcdep) - sr.recelev) / static_cast<double>(sr.dist));
    }
    g.ns = reader.ns;
    g.dt = reader.dt;
    dvel::Window window;
    std::ostringstream listing;
    dvel::zrange(g.records, static_cast<float>(emin), static_cast<float>(emax), geometry, window, listing);
    // A window that spans no depth because every receiver of the file
    // decodes to one depth is a fault of the headers, not of the elevations
    // asked for: said so, with the cure when the scalars are 0.
    const auto depths = geometry.depth.begin() + 1;
    // The range starts at slot 1, since the unused slot 0 would otherwise count as a depth.
    const auto [shallowest, deepest] = std::minmax_element(depths, depths + g.records);
    // Both tests are needed: a window may hold a single depth while the file holds several, and
    // that is accepted here.
    if (window.zmin == window.zmax && *shallowest == *deepest) {
        if (zero_scalars > 0)
            throw fields::InputError("vspq: every receiver of the window decodes to the same depth: " +
                                     seg::zero_scalar_advice(file, zero_scalars, g.records));
        throw fields::InputError("vspq: every receiver of the window decodes to the same depth: all " +
                                 counted(static_cast<std::size_t>(g.records), "trace") + " of '" + file +
                                 "' are " + depth_text(*shallowest) +
                                 " m from the source's level; check the elevations and depths in their "
                                 "headers (bytes 41-52)");
    }
    g.first = window.itr1;
    g.last = window.itr2;
    g.signed_window = window.signed_match;
    // Both ends belong to the window, hence the + 1: records 3 to 7 are 5 traces.
    g.traces.reserve(static_cast<std::size_t>(g.last - g.first + 1));
    for (int i = g.first; i <= g.last; ++i) {
        Trace t;
        t.number = i;
        t.distance = distance[static_cast<std::size_t>(i)];
        t.cosine = cosine[static_cast<std::size_t>(i)];
        g.traces.push_back(t);
    }
    channel.close();
    return g;
}

// samples_ gets its full size here and is never resized, so the spans handed out by trace() keep
// pointing at valid storage while the reader lives.
WindowReader::WindowReader(const Gather& g)
    : g_(g),
      channel_(1),
      reader_{channel_, g.file},
      buffer_(seg::kBufferSamples, 0.0f),
      samples_(static_cast<std::size_t>(g.ns), 0.0) {}

WindowReader::~WindowReader() { channel_.close(); }

std::span<const double> WindowReader::trace(std::size_t k) {
    const int number = g_.traces[k].number;
    const auto fail = [&](const std::string& why) {
        return fields::InputError("vspq: gather '" + g_.file + "': trace " + std::to_string(number) + " " +
                                  why);
    };
    if (reader_.read(number, buffer_) != 0) throw fail("cannot be read");
    // Checked before the copy, which relies on the buffer holding g_.ns samples of this record.
    // The max keeps a negative count from turning huge in the unsigned cast.
    if (reader_.ns != g_.ns)
        throw fail("now holds " + counted(static_cast<std::size_t>(std::max(reader_.ns, 0)), "sample") +
                   ", not " + std::to_string(g_.ns) + ": the file changed while it was being analysed");
    for (int s = 0; s < g_.ns; ++s) {
        const float v = buffer_[static_cast<std::size_t>(s)];
        if (!std::isfinite(v)) throw fail("sample " + std::to_string(s + 1) + " is not finite");
        samples_[static_cast<std::size_t>(s)] = v;
    }
    // The span views samples_, so a caller that needs two traces at once must copy the first.
    return samples_;
}

}  // namespace vspq

#include "segy2seg/segy_info.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>

#include "common/utf8_text.h"
#include "seg/seg.h"
#include "segy2seg/file_source.h"

#ifdef SEGY2SEG_JSON
#include <nlohmann/json.hpp>
#endif

namespace segyconv {

std::optional<Layout> as_trace_file(ByteSource& src, ByteOrder order, std::string& reason,
                                    bool zero_interval) {
    try {
        Layout lay = find_trace_file_layout(src, order);
        unsigned char h[kTraceHeaderBytes];
        if (!src.read(0, h, sizeof h)) throw FormatError("cannot read the header of record 1");
        const int interval = static_cast<std::int16_t>(load16(h + seg::offset::sample_interval, order));
        if (interval < (zero_interval ? 0 : 1))
            throw FormatError(std::string("not a ") + order_name(order) +
                              " trace file: record 1 has sample interval " + std::to_string(interval));
        return lay;
    } catch (const FormatError& e) {
        reason = e.what();
        return std::nullopt;
    }
}

namespace {

// Input:  src, opt.
// Output: the layout of the kind opt names, or of the first kind that reads.
Layout find_layout(ByteSource& src, const Options& opt) {
    try {
        if (opt.input_given && opt.input != InputFormat::segy)
            return find_trace_file_layout(
                src, opt.input == InputFormat::be_seg ? ByteOrder::big : ByteOrder::little);
        if (opt.input_given || opt.byte_order_given)
            return find_segy_layout(src, opt.byte_order_given ? std::optional(opt.byte_order) : std::nullopt);
    } catch (const FormatError& e) {
        throw ConvertError(opt.in + ": " + e.what());
    }
    std::string as_segy, as_little, as_big;
    try {
        return find_segy_layout(src, std::nullopt);
    } catch (const DamagedSegy& e) {
        throw ConvertError(opt.in + ": " + e.what());
    } catch (const FormatError& e) {
        as_segy = e.what();
    }
    if (auto lay = as_trace_file(src, ByteOrder::little, as_little)) return *lay;
    if (auto lay = as_trace_file(src, ByteOrder::big, as_big)) return *lay;
    // An interval of 0 reads the same in both orders, and so tells neither:
    // taken only when no order reads with a positive one.
    std::string unused;
    if (auto lay = as_trace_file(src, ByteOrder::little, unused, true)) return *lay;
    if (auto lay = as_trace_file(src, ByteOrder::big, unused, true)) return *lay;
    throw ConvertError(opt.in + ": neither SEG-Y nor a trace file: as SEG-Y, " + as_segy +
                       "; as a little-endian trace file, " + as_little + "; as a big-endian one, " + as_big);
}

// Input:  text the 3200 bytes of a textual header.
// Output: whether they read as EBCDIC: more bytes are EBCDIC letters,
//         digits or blanks than ASCII ones.
bool looks_ebcdic(const unsigned char* text) {
    int ebcdic = 0, ascii = 0;
    for (int i = 0; i < kTextualHeaderBytes; ++i) {
        const unsigned char c = text[i];
        const unsigned char e = ebcdic_to_ascii(c);
        if (e == ' ' || (e >= '0' && e <= '9') || (e >= 'A' && e <= 'Z') || (e >= 'a' && e <= 'z')) ++ebcdic;
        if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++ascii;
    }
    return ebcdic > ascii;
}

// Input:  text the 3200 bytes of a textual header; ebcdic its code.
// Output: its forty 80-column lines in ASCII, trailing blanks removed; a
//         byte that is no printable character shown as '.'.
std::vector<std::string> textual_lines(const unsigned char* text, bool ebcdic) {
    std::vector<std::string> lines;
    for (int l = 0; l < 40; ++l) {
        std::string line;
        for (int i = 0; i < 80; ++i) {
            const unsigned char raw = text[80 * l + i];
            unsigned char c = ebcdic ? ebcdic_to_ascii(raw) : raw;
            if (raw == 0) c = ' ';
            line += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

// Input:  h a trace header in byte order o; f a field.
// Output: its signed value.
long long field_value(const unsigned char* h, ByteOrder o, const FieldRange& f) {
    const unsigned char* p = h + f.byte - 1;
    return f.width == 2 ? static_cast<long long>(static_cast<std::int16_t>(load16(p, o)))
                        : static_cast<long long>(static_cast<std::int32_t>(load32(p, o)));
}

// Input:  v a header value; scalar the scalar that goes with it;
//         zero_as_one whether a scalar of 0 means no scaling.
// Output: v in metres: divided by -scalar when negative, multiplied by a
//         positive one (and by 0 unless zero_as_one), as dvel decodes it.
double metres(long long v, long long scalar, bool zero_as_one) {
    if (scalar < 0) return static_cast<double>(v) / static_cast<double>(-scalar);
    if (scalar == 0) return zero_as_one ? static_cast<double>(v) : 0.0;
    return static_cast<double>(v) * static_cast<double>(scalar);
}

// Input:  h a trace header in byte order o; byte its first byte (from 1).
// Output: the signed 32-bit value there.
std::int32_t value32(const unsigned char* h, ByteOrder o, int byte) {
    return static_cast<std::int32_t>(load32(h + byte - 1, o));
}

}  // namespace

FileInfo read_info(const Options& opt) {
    FileSource src(opt.in);
    FileInfo info;
    info.path = opt.in;
    info.layout = find_layout(src, opt);
    const Layout& lay = info.layout;

    if (lay.segy) {
        unsigned char text[kTextualHeaderBytes];
        if (!src.read(0, text, sizeof text)) throw ConvertError(opt.in + ": cannot read the textual header");
        info.textual_ebcdic = looks_ebcdic(text);
        info.textual_header = textual_lines(text, info.textual_ebcdic);
        info.textual_lines = 40 * (1 + lay.textual_extra);
    }
    info.fields = {
        {"source x", "source_x", 73, 4, 71},
        {"source y", "source_y", 77, 4, 71},
        {"receiver x", "receiver_x", 81, 4, 71},
        {"receiver y", "receiver_y", 85, 4, 71},
        {"source surface elevation", "source_surface_elevation", 45, 4, 69},
        {"source depth", "source_depth", 49, 4, 69},
        {"receiver elevation", "receiver_elevation", 41, 4, 69},
        {"elevation scalar", "elevation_scalar", 69, 2},
        {"coordinate scalar", "coordinate_scalar", 71, 2},
    };
    info.zero_scales_by_one = lay.segy || lay.order == ByteOrder::big;

    // One header at a time; the distinct numbers in sets of ints.
    std::set<std::int32_t> ffids, sources, ensembles;
    unsigned char h[kTraceHeaderBytes];
    for (long long k = 0; k < lay.total; ++k) {
        if (!src.read(lay.trace0 + k * lay.stride, h, sizeof h))
            throw ConvertError(opt.in + ": cannot read the header of trace " + std::to_string(k + 1));
        for (FieldRange& f : info.fields) {
            const long long v = field_value(h, lay.order, f);
            f.min = k == 0 ? v : std::min(f.min, v);
            f.max = k == 0 ? v : std::max(f.max, v);
            if (f.scalar_byte == 0) continue;
            const long long scalar = static_cast<std::int16_t>(load16(h + f.scalar_byte - 1, lay.order));
            const double m = metres(v, scalar, info.zero_scales_by_one);
            f.metres_min = k == 0 ? m : std::min(f.metres_min, m);
            f.metres_max = k == 0 ? m : std::max(f.metres_max, m);
        }
        ffids.insert(value32(h, lay.order, 9));
        sources.insert(value32(h, lay.order, 17));
        ensembles.insert(value32(h, lay.order, 21));
        note_zero_scalars(h, lay.order, false, info.zero);
        if (k == 0) {
            const std::uint16_t raw = load16(h + seg::offset::sample_interval, lay.order);
            if (lay.segy) {
                info.interval = raw != 0 ? raw : lay.bin_interval;
            } else {
                info.interval = static_cast<std::int16_t>(raw);
                info.interval_ms =
                    static_cast<std::int16_t>(load16(h + seg::offset::interval_unit, lay.order)) > 1;
            }
        }
    }
    info.ffid = static_cast<long long>(ffids.size());
    info.source = static_cast<long long>(sources.size());
    info.ensemble = static_cast<long long>(ensembles.size());
    return info;
}

namespace {

// Input:  v a value in metres.
// Output: its shortest decimal text that reads back as v, without an
//         exponent ("-1234.57", "0.1", "12000000").
std::string metres_text(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

// Input:  info; f a field with a scalar.
// Output: how its scalar makes metres, for people: "x10", "/100" (the
//         same scalar in every trace), "0 = no scaling", "0 = x0",
//         "scalars vary" (then each trace's own).
std::string scaling_text(const FileInfo& info, const FieldRange& f) {
    const FieldRange* scalar = nullptr;
    for (const FieldRange& s : info.fields)
        if (s.byte == f.scalar_byte) scalar = &s;
    if (scalar == nullptr || scalar->min != scalar->max) return "scalars vary";
    const long long v = scalar->min;
    if (v > 0) return "x" + std::to_string(v);
    if (v < 0) return "/" + std::to_string(-v);
    return info.zero_scales_by_one ? "0 = no scaling" : "0 = x0";
}

// Input:  info with traces whose scalar is 0.
// Output: what such a scalar means here, and the option that writes 1.
std::string zero_scalar_note(const FileInfo& info) {
    if (info.zero_scales_by_one)
        return std::string(info.layout.segy ? "SEG-Y" : "Seismic Unix") +
               " reads them as no scaling (so the metres above), dvel multiplies by them: convert with "
               "--zero-scalars-as-one";
    return "dvel multiplies by them (so the metres above): segy2seg --zero-scalars-as-one writes 1 in their "
           "place";
}

// Input:  info.
// Output: the revision as written: "1.0", "2.1"; "0" for revision 0.
std::string revision_text(const Layout& lay) {
    if (lay.revision == 0) return "0";
    return std::to_string(lay.revision) + "." + std::to_string(lay.minor_revision);
}

}  // namespace

std::string info_text(const FileInfo& info) {
    const Layout& lay = info.layout;
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("file", info.path);
    rows.emplace_back("kind", lay.segy ? "SEG-Y" : "trace file");
    if (lay.segy) rows.emplace_back("revision", revision_text(lay));
    rows.emplace_back("byte order", order_name(lay.order));
    rows.emplace_back("format", std::to_string(lay.format) + " (" + format_name(lay.format) + ")");
    rows.emplace_back("traces", std::to_string(lay.total));
    rows.emplace_back("samples", std::to_string(lay.ns));
    rows.emplace_back(
        "interval", std::to_string(info.interval) + (info.interval_ms ? " ms" : " us") +
                        (info.interval == 0 ? " (none: converting this file needs --interval SECONDS)" : ""));
    if (lay.segy) {
        rows.emplace_back("textual header lines", std::to_string(info.textual_lines) +
                                                      (info.textual_ebcdic ? " (EBCDIC)" : " (ASCII)"));
        rows.emplace_back("extended textual headers", std::to_string(lay.textual_extra));
        rows.emplace_back("additional trace headers", std::to_string(lay.trace_extra));
    }
    for (const FieldRange& f : info.fields)
        rows.emplace_back(
            std::string(f.name) + " (" + std::to_string(f.byte) + "-" + std::to_string(f.byte + f.width - 1) +
                ")",
            std::to_string(f.min) + ".." + std::to_string(f.max) +
                (f.scalar_byte == 0 ? ""
                                    : " (" + scaling_text(info, f) + ": " + metres_text(f.metres_min) + ".." +
                                          metres_text(f.metres_max) + " m)"));
    rows.emplace_back("traces with a scalar of 0", std::to_string(info.zero.traces));
    if (info.zero.traces > 0) rows.emplace_back("scalars of 0", zero_scalar_note(info));
    rows.emplace_back("distinct FFID (9-12)", std::to_string(info.ffid));
    rows.emplace_back("distinct source (17-20)", std::to_string(info.source));
    rows.emplace_back("distinct ensemble (21-24)", std::to_string(info.ensemble));

    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    std::string out;
    for (const auto& [name, value] : rows)
        out += name + ":" + std::string(width - name.size() + 1, ' ') + value + "\n";
    bool heading = false;
    for (const std::string& line : info.textual_header) {
        // A card holding nothing but its number "C12" says nothing either.
        if (line.find_first_not_of(" 0123456789", line.rfind('C', 0) == 0 ? 1 : 0) == std::string::npos)
            continue;
        if (!heading) out += "textual header:\n";
        heading = true;
        out += "  " + line + "\n";
    }
    return out;
}

bool info_json_available() {
#ifdef SEGY2SEG_JSON
    return true;
#else
    return false;
#endif
}

std::string info_json(const FileInfo& info) {
#ifdef SEGY2SEG_JSON
    const Layout& lay = info.layout;
    nlohmann::ordered_json j;
    j["file"] = common::utf8_or_escaped(info.path);
    j["kind"] = lay.segy ? "segy" : "trace file";
    if (lay.segy)
        j["revision"] = revision_text(lay);
    else
        j["revision"] = nullptr;
    j["byte_order"] = lay.order == ByteOrder::big ? "big" : "little";
    j["format"] = lay.format;
    j["format_name"] = format_name(lay.format);
    j["traces"] = lay.total;
    j["samples"] = lay.ns;
    j["interval"] = info.interval;
    j["interval_unit"] = info.interval_ms ? "ms" : "us";
    j["interval_missing"] = info.interval == 0;
    j["textual_header_lines"] = info.textual_lines;
    j["extended_textual_headers"] = lay.textual_extra;
    j["additional_trace_headers"] = lay.trace_extra;
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const FieldRange& f : info.fields) fields[f.key] = {{"min", f.min}, {"max", f.max}};
    j["fields"] = fields;
    nlohmann::ordered_json scaled = nlohmann::ordered_json::object();
    for (const FieldRange& f : info.fields)
        if (f.scalar_byte != 0)
            scaled[f.key] = {
                {"min", f.metres_min}, {"max", f.metres_max}, {"scaling", scaling_text(info, f)}};
    j["metres"] = scaled;
    j["zero_scalar_means"] = info.zero_scales_by_one ? "no scaling" : "multiply by 0";
    j["zero_scalar_traces"] = {{"elevation", info.zero.elevation},
                               {"coordinate", info.zero.coordinate},
                               {"either", info.zero.traces}};
    j["distinct"] = {{"ffid", info.ffid}, {"source", info.source}, {"ensemble", info.ensemble}};
    j["textual_header"] = info.textual_header;
    return j.dump(2) + "\n";
#else
    (void)info;
    return "";
#endif
}

}  // namespace segyconv

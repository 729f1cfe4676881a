/*
 * Turns the text of a --key option into a byte position and width, then reads that signed field
 * out of trace headers. Positions count from 1 in a Key and from 0 in the header bytes, so both
 * readers subtract 1; neither checks bounds.
 */
#include "segy/trace_key.h"

#include <charconv>
#include <cstdint>

#include "fields/errors.h"

namespace segyconv {
namespace {

// Input:  text a whole decimal number. Output: its value, or -1 when it is
//         not one (every valid value here is positive).
int whole_number(std::string_view text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so the end test is what refuses "9x".
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return -1;
    return v;
}

}  // namespace

Key parse_key(std::string_view text) {
    if (text == "ffid") return {"ffid", 9, 4};
    if (text == "source") return {"source", 17, 4};
    if (text == "ensemble") return {"ensemble", 21, 4};
    const std::size_t colon = text.find(':');
    const std::string bad = "--key " + std::string(text) + ": ";
    if (colon == std::string_view::npos)
        throw fields::UsageError(bad + "expected ffid, source, ensemble or BYTE:WIDTH (e.g. 9:4)");
    // A part that is not a number becomes -1 and fails a check below: "9:x" is reported as a bad
    // WIDTH.
    const int byte = whole_number(text.substr(0, colon));
    const int width = whole_number(text.substr(colon + 1));
    // Tested before BYTE, whose upper limit depends on it: 237 for width 4, 239 for 2.
    if (width != 2 && width != 4)
        throw fields::UsageError(bad + "WIDTH must be 2 or 4 (bytes of a signed integer)");
    if (byte < 1 || byte + width - 1 > seg::kHeaderBytes)
        throw fields::UsageError(bad + "BYTE must lie in 1.." +
                                 std::to_string(seg::kHeaderBytes - width + 1));
    return {std::string(text), byte, width};
}

std::string key_field(const Key& key) { return std::to_string(key.byte) + ":" + std::to_string(key.width); }

long long key_value(const seg::Header& h, const Key& key) {
    return key.width == 2 ? h.i16(key.byte - 1) : h.i32(key.byte - 1);
}

long long key_value(const unsigned char* header, ByteOrder order, const Key& key) {
    const unsigned char* p = header + key.byte - 1;
    // Narrowing to the signed type before widening keeps the sign: 0xFFFE gives -2, not 65534.
    return key.width == 2 ? static_cast<long long>(static_cast<std::int16_t>(load16(p, order)))
                          : static_cast<long long>(static_cast<std::int32_t>(load32(p, order)));
}

}  // namespace segyconv

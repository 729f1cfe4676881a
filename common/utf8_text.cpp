/*
 * Walks the text one sequence at a time, copying a valid one whole and escaping a single byte
 * otherwise.
 */
#include "common/utf8_text.h"

#include <cstdio>

namespace common {

std::string utf8_or_escaped(const std::string& text) {
    std::string s;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = byte(i);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length is tested before any following byte is read. Lead bytes C0 and C1 could only
        // encode values below 0x80, which are overlong.
        bool valid = n > 0 && i + n <= text.size() && !(n == 2 && c < 0xC2);
        for (std::size_t k = 1; valid && k < n; ++k) valid = (byte(i + k) & 0xC0) == 0x80;
        if (valid && n == 3) {
            const unsigned cp = ((c & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            // E0 80 AF, for example, decodes to 0x2F and is refused as overlong.
            valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (valid && n == 4) {
            const unsigned cp = ((c & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) |
                                ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
            valid = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (valid) {
            s.append(text, i, n);
            i += n;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
            // Only one byte is passed over, so the next is judged afresh: ED A0 80 becomes three
            // escapes.
            ++i;
        }
    }
    return s;
}

}  // namespace common

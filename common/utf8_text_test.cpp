// Names that are not UTF-8 made fit for a JSON string: valid sequences of
// every length pass unchanged, each byte of an invalid one becomes \xHH.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/utf8_text.h"

namespace {

TEST(Utf8Text, InvalidBytesAreEscapedValidSequencesKept) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"q30.seg", "q30.seg"},
        {"g\xff.seg", "g\\xFF.seg"},
        {"caf\xc3\xa9.seg", "caf\xc3\xa9.seg"},        // two bytes
        {"\xe2\x82\xac", "\xe2\x82\xac"},              // three bytes
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // four bytes
        {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong '/'
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},           // overlong, three bytes
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"end\xe2\x82", "end\\xE2\\x82"},              // cut short
        {"\x80x", "\\x80x"},                           // a lone continuation byte
        {"", ""},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(common::utf8_or_escaped(name), want) << want;
}

}  // namespace

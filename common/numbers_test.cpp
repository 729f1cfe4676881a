/*
 * Checks the accepted and refused spellings of real and whole numbers, and the wording of a range
 * error.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include "fields/errors.h"

namespace {

TEST(Numbers, RealsOfEveryDecimalForm) {
    const std::vector<std::pair<std::string, double>> good = {{"20.5", 20.5},      {"-3", -3.0}, {"+4", 4.0},
                                                              {"1e5", 1e5},        {".5", 0.5},  {"5.", 5.0},
                                                              {"-2.5E-3", -2.5e-3}};
    // Exact equality holds because from_chars, like the literal, gives the nearest double.
    for (const auto& [text, value] : good) EXPECT_EQ(common::parse_real("x", text), value) << text;
    for (const std::string bad : {"", " 1", "1 ", "nan", "NaN", "inf", "-inf", "infinity", "0x10", "1e999",
                                  "1,5", "+-1", "++1", "1e", "abc", "2..0"}) {
        EXPECT_THROW(common::parse_real("x", bad), fields::UsageError) << bad;
    }
}

// The twenty-digit text consists of digits only but overflows long long, so it is refused by the
// range check rather than as a malformed number.
TEST(Numbers, WholeNumbersOnlyDigits) {
    EXPECT_EQ(common::parse_whole("--jobs", "12", 1, 100), 12);
    EXPECT_EQ(common::parse_whole("--jobs", "+7", 1, 100), 7);
    for (const std::string bad : {"20.5", "1e3", "0x10", "nan", "inf", "", "1 ", "99999999999999999999"})
        EXPECT_THROW(common::parse_whole("--jobs", bad, 1, 100), fields::UsageError) << bad;
    // Caught by hand because the message is checked as well; 0 lies just below the lower limit of
    // 1.
    try {
        common::parse_whole("--jobs", "0", 1, 100);
        ADD_FAILURE();
    } catch (const fields::UsageError& e) {
        EXPECT_STREQ(e.what(), "--jobs: '0' is outside 1 to 100");
    }
}

}  // namespace

// Fixed-column fields and number reading. Expected texts are written out by
// hand from the field rules; rounding cases use floats whose exact binary value
// lies on a known side of a decimal tie.
#include "fields/fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct IntCase {
    long long v;
    int w;
    const char* want;
};

TEST(IntField, RightAlignedWithAsterisksAtTheBoundary) {
    const IntCase cases[] = {
        {42, 5, "   42"},     {0, 5, "    0"},      {-7, 5, "   -7"},
        {99999, 5, "99999"},  {100000, 5, "*****"}, {-9999, 5, "-9999"},
        {-10000, 5, "*****"}, {13, 2, "13"},        {123, 2, "**"},
    };
    for (const IntCase& c : cases)
        EXPECT_EQ(fields::int_(c.v, c.w), c.want) << c.v << " in int(" << c.w << ")";
}

TEST(Int0Field, ZeroFilledToExactlyWDigits) {
    const IntCase cases[] = {
        {42, 5, "00042"},  {0, 4, "0000"}, {9999, 4, "9999"}, {10000, 4, "****"},  {-1, 4, "****"},
        {2017, 4, "2017"}, {5, 4, "0005"}, {125, 5, "00125"}, {99999, 5, "99999"},
    };
    for (const IntCase& c : cases)
        EXPECT_EQ(fields::int0(c.v, c.w), c.want) << c.v << " in int0(" << c.w << ")";
}

struct RealCase {
    double v;
    int w;
    int d;
    const char* want;
};

TEST(FixField, WorkedExamplesAndLeadingZero) {
    const RealCase cases[] = {
        {12.0, 5, 0, "  12."},
        {0.5, 6, 2, "  0.50"},
        {0.5, 3, 2, ".50"},  // no room for the leading 0
        {0.5, 4, 2, "0.50"},
        {-0.5, 6, 2, " -0.50"},
        {-0.5, 4, 2, "-.50"},  // sign kept, leading 0 dropped
        {-0.5, 3, 2, "***"},
        {-12.5f, 6, 2, "-12.50"},
        {150.0, 6, 2, "150.00"},
        {0.15f, 10, 6, "  0.150000"},
        {850.1234f, 8, 4, "850.1234"},
        {12.3f, 6, 1, "  12.3"},
        {0.0, 5, 2, " 0.00"},
        {1.0, 6, 4, "1.0000"},
    };
    for (const RealCase& c : cases)
        EXPECT_EQ(fields::fix(c.v, c.w, c.d), c.want) << c.v << " in fix(" << c.w << "," << c.d << ")";
}

TEST(FixField, OverflowToAsterisksAtTheExactBoundary) {
    const RealCase cases[] = {
        {99.995f, 5, 2, "*****"},  // float 99.99500274... rounds to 100.00
        {99.99f, 5, 2, "99.99"},
        {99.994f, 5, 2, "99.99"},
        {12345678.9f, 10, 2, "**********"},  // needs 11 columns
        {1234567.8f, 10, 2, "1234567.75"},   // the float's own value, 10 columns
        {1000.0f, 10, 6, "**********"},
        {999.9999f, 10, 6, "999.999878"},
        {-100.0f, 10, 6, "**********"},
        {-99.999f, 10, 6, "-99.999001"},
        {-99.995f, 6, 2, "******"},  // -99.995002... rounds to -100.00: 7 columns
        {-99.99f, 6, 2, "-99.99"},
        {9999.4f, 5, 0, "9999."},
        {9999.5f, 5, 0, "*****"},
        {0.9999f, 3, 2, "***"},  // rounds to 1.00
    };
    for (const RealCase& c : cases)
        EXPECT_EQ(fields::fix(c.v, c.w, c.d), c.want) << c.v << " in fix(" << c.w << "," << c.d << ")";
}

TEST(FixField, NegativeValueRoundingToZeroKeepsItsSign) {
    const RealCase cases[] = {
        {-0.001, 5, 2, "-0.00"}, {-0.004f, 6, 2, " -0.00"},
        {-0.4, 3, 0, "-0."},     {-0.0, 5, 2, "-0.00"},  // negative zero is shown like a negative value
        {0.004f, 5, 2, " 0.00"},
    };
    for (const RealCase& c : cases)
        EXPECT_EQ(fields::fix(c.v, c.w, c.d), c.want) << c.v << " in fix(" << c.w << "," << c.d << ")";
}

// The decimal is the correct rounding of the float's exact binary value; an
// exact tie goes to the even digit.
TEST(FixField, RoundsTheExactBinaryValue) {
    const float above_eighth = std::nextafter(0.125f, 1.0f);
    const RealCase cases[] = {
        {0.125f, 5, 2, " 0.12"},        // exact tie -> even
        {0.375f, 5, 2, " 0.38"},        // exact tie -> even
        {above_eighth, 5, 2, " 0.13"},  // just above the tie
        {2.675f, 5, 2, " 2.67"},        // stored as 2.67499995...
        {1.005f, 5, 2, " 1.00"},        // stored as 1.00499999...
        {0.615f, 5, 2, " 0.62"},        // stored as 0.61500001...
        {2.5f, 3, 0, " 2."},            // tie -> even
        {3.5f, 3, 0, " 4."},
    };
    for (const RealCase& c : cases)
        EXPECT_EQ(fields::fix(c.v, c.w, c.d), c.want) << c.v << " in fix(" << c.w << "," << c.d << ")";
}

TEST(FixField, NotANumberAndInfinities) {
    const RealCase cases[] = {
        {kNaN, 6, 4, "   NaN"},      {kNaN, 5, 1, "  NaN"}, {kNaN, 2, 0, "**"},
        {kInf, 10, 2, "  Infinity"}, {kInf, 5, 2, "  Inf"}, {-kInf, 10, 2, " -Infinity"},
        {-kInf, 5, 2, " -Inf"},      {-kInf, 3, 0, "***"},
    };
    for (const RealCase& c : cases)
        EXPECT_EQ(fields::fix(c.v, c.w, c.d), c.want) << c.v << " in fix(" << c.w << "," << c.d << ")";
}

// fix_fit: values that fit are written as fix writes them; the others keep
// the width with fewer decimals, and only a whole part too wide grows the
// field. Boundaries of the fields the listing, console and titles use.
TEST(FixFitField, FewerDecimalsBeforeAWiderField) {
    const RealCase cases[] = {
        // Values that fit: as fix.
        {99.994f, 5, 2, "99.99"},
        {12.5, 6, 2, " 12.50"},
        {0.5, 3, 2, ".50"},
        {-0.5, 4, 2, "-.50"},
        {850.1234f, 8, 4, "850.1234"},
        {9999.4f, 5, 0, "9999."},
        {999.9999f, 10, 6, "999.999878"},
        // Fewer decimals, same width, rounded afresh from the value.
        {123.45, 5, 2, "123.5"},
        {1987.6543, 8, 4, "1987.654"},
        {99.995f, 5, 2, "100.0"},  // float 99.99500274...
        {999.95, 5, 2, "1000."},   // "1000.0" needs 6
        {-99.995f, 6, 2, "-100.0"},
        {-123.45, 5, 2, "-123."},
        {-0.5, 3, 2, "-.5"},
        {0.5, 2, 2, ".5"},
        {0.9999f, 3, 2, "1.0"},
        {-0.001, 3, 2, "-.0"},
        {1500.0f, 8, 4, "1500.000"},         // QC title velocity
        {123456.7f, 8, 4, "123456.7"},       // float 123456.703125
        {1000.0f, 10, 6, "1000.00000"},      // dispersion table uncertainty
        {1234.5678f, 10, 6, "1234.56775"},   // float 1234.5677490234375
        {1000.0f, 6, 2, "1000.0"},           // dvel.gp window end
        {-1000.0f, 6, 2, "-1000."},          //
        {12345678.9f, 10, 2, "12345679.0"},  // float 12345679
        // Not even the whole part fits: it is written whole, with its point.
        {9999.5f, 5, 2, "10000."},  // tie to even
        {12345.6, 5, 2, "12346."},
        {-12345.0, 5, 2, "-12345."},
        {10000.0f, 5, 0, "10000."},  // console +/- field
        {123456.0, 5, 0, "123456."},
        {1.0e10, 10, 6, "10000000000."},
        {0.5, 1, 2, "0."},  // tie to even; "." alone would show no digit
        // Not a number and infinities: as fix where they fit, never asterisks.
        {kNaN, 5, 1, "  NaN"},
        {kNaN, 2, 0, "NaN"},
        {kInf, 10, 2, "  Infinity"},
        {-kInf, 3, 0, "-Inf"},
    };
    for (const RealCase& c : cases)
        EXPECT_EQ(fields::fix_fit(c.v, c.w, c.d), c.want)
            << c.v << " in fix_fit(" << c.w << "," << c.d << ")";
}

// Over a sweep of values around every decimal boundary: a value fix writes
// without asterisks (and with a digit) comes out the same; any other keeps the width with as
// many decimals as fit (one more would not), or is the whole number with its
// point; the text read back is the value to within half its last digit.
TEST(FixFitField, SameAsFixWhereItFitsAndNearestOtherwise) {
    std::vector<double> values;
    for (double p = 0.01; p <= 1.0e9; p *= 10.0)
        for (const double f : {0.4999, 0.5, 0.9994, 0.99949, 0.9995, 0.99951, 0.99999, 1.0, 1.2345678})
            for (const double sign : {1.0, -1.0}) values.push_back(sign * f * p * 10.0);
    for (const double v : values) {
        for (int w = 2; w <= 10; ++w) {
            for (int d = 0; d <= w - 1; ++d) {
                const std::string got = fields::fix_fit(v, w, d);
                const std::string old = fields::fix(v, w, d);
                const std::string where = std::to_string(v) + " in fix_fit(" + std::to_string(w) + "," +
                                          std::to_string(d) + "): " + got;
                ASSERT_EQ(got.find('*'), std::string::npos) << where;
                // fix's "." and "-." (no room for any digit) show nothing of
                // the value: fix_fit writes "0." and "-0." there.
                if (old.find('*') == std::string::npos &&
                    old.find_first_of("0123456789") != std::string::npos) {
                    ASSERT_EQ(got, old) << where;
                    continue;
                }
                const std::size_t point = got.find('.');
                ASSERT_NE(point, std::string::npos) << where;
                const int shown = static_cast<int>(got.size() - point - 1);
                ASSERT_LE(shown, d) << where;
                if (shown == d) {
                    ASSERT_EQ(d, 0) << where;
                }
                const double read = std::strtod(got.c_str(), nullptr);
                ASSERT_LE(std::fabs(read - v), 0.5 * std::pow(10.0, -shown) * (1.0 + 1e-12)) << where;
                if (got.size() == static_cast<std::size_t>(w)) {
                    ASSERT_NE(fields::fix(v, w, shown + 1).find('*'), std::string::npos) << where;
                } else {
                    ASSERT_GT(got.size(), static_cast<std::size_t>(w)) << where;
                    ASSERT_EQ(shown, 0) << where;
                    ASSERT_EQ(got.find(' '), std::string::npos) << where;
                }
            }
        }
    }
}

TEST(SciField, NormalisedFormWithSignPosition) {
    const RealCase cases[] = {
        {12.5, 14, 7, " 0.1250000E+02"},
        {-12.5, 14, 7, "-0.1250000E+02"},
        {850.25f, 14, 7, " 0.8502500E+03"},
        {3.1f, 14, 7, " 0.3100000E+01"},  // 3.0999999... rounds up to 7 digits
        {0.5, 14, 7, " 0.5000000E+00"},
        {0.001, 14, 7, " 0.1000000E-02"},
        {1.0f / 3.0f, 14, 7, " 0.3333333E+00"},
        {2.0f / 3.0f, 14, 7, " 0.6666667E+00"},
        {9.99999999, 14, 7, " 0.1000000E+02"},  // carry moves the exponent
        {0.0, 14, 7, " 0.0000000E+00"},
        {-0.0, 14, 7, "-0.0000000E+00"},
        {12.5, 16, 7, "   0.1250000E+02"},
        {12.5, 13, 7, "*************"},  // no room for the sign position
        {0.125, 9, 2, " 0.12E+00"},      // exact tie -> even
        {0.135, 9, 2, " 0.14E+00"},      // 0.13500000000000000888...
        {1e-99, 14, 7, " 0.1000000E-98"},
        {1e-100, 14, 7, " 0.1000000E-99"},
        // Past two exponent digits the letter gives way to the third digit.
        {1e100, 14, 7, " 0.1000000+101"},
        {-1e-101, 14, 7, "-0.1000000-100"},
        {kNaN, 14, 7, "           NaN"},
        {kInf, 14, 7, "      Infinity"},
    };
    for (const RealCase& c : cases)
        EXPECT_EQ(fields::sci(c.v, c.w, c.d), c.want) << c.v << " in sci(" << c.w << "," << c.d << ")";
}

TEST(TextFields, BlanksFixedTextsAndLines) {
    EXPECT_EQ(fields::sp(3), "   ");
    EXPECT_EQ(fields::sp(0), "");
    EXPECT_EQ(fields::fixed_text("abc", 5), "abc  ");
    EXPECT_EQ(fields::fixed_text("abcdefgh", 5), "abcde");
    EXPECT_EQ(fields::trimmed("in.seg   "), "in.seg");
    EXPECT_EQ(fields::trimmed(" a b  "), " a b");
    EXPECT_EQ(fields::trimmed("     "), "");
    EXPECT_EQ(fields::free_line("text  "), " text  \n");
    EXPECT_EQ(fields::free_line(""), " \n");
    EXPECT_EQ(fields::fixed_line("    12   0.150000"), "    12   0.150000\n");
}

struct RealFieldCase {
    const char* arg;
    int width;
    std::optional<float> want;
};

TEST(RealFieldReading, FirstWCharactersBlanksIgnored) {
    const RealFieldCase cases[] = {
        {"-1234.56", 7, -1234.5f}, {"1234.5678", 8, 1234.567f},
        {"12.345678", 6, 12.345f}, {"1500", 8, 1500.0f},
        {"150", 7, 150.0f},  // no implied decimals
        {"1.5D2", 7, 150.0f},      {"1.5d2", 7, 150.0f},
        {"2.5E-3", 7, 0.0025f},    {"-4e+1", 7, -40.0f},
        {"1 2.5", 7, 12.5f},  // embedded blank ignored
        {" -3 ", 7, -3.0f},        {"", 7, 0.0f},
        {"       ", 7, 0.0f},      {"+.5", 7, 0.5f},
        {"5.", 7, 5.0f},           {"1234567xyz", 7, 1234567.0f},  // characters past the field are ignored
        {"1.5D2", 3, 1.5f},                                        // the field ends before the exponent
    };
    for (const RealFieldCase& c : cases) {
        const auto got = fields::read_real_field(c.arg, c.width);
        ASSERT_TRUE(got.has_value()) << "'" << c.arg << "' width " << c.width;
        EXPECT_EQ(*got, *c.want) << "'" << c.arg << "' width " << c.width;
    }
}

TEST(RealFieldReading, NotANumberGivesNothing) {
    const RealFieldCase cases[] = {
        {"abc", 7, std::nullopt},   {"1.2.3", 7, std::nullopt}, {"12a", 7, std::nullopt},
        {"1.5D2", 4, std::nullopt},  // "1.5D": exponent without digits
        {"-", 7, std::nullopt},     {".", 7, std::nullopt},     {"1e", 7, std::nullopt},
        {"E5", 7, std::nullopt},    {"1,5", 7, std::nullopt},   {"inf", 7, std::nullopt},
        {"nan", 7, std::nullopt},   {"0x10", 7, std::nullopt},  {"1-2", 7, std::nullopt},
        {"1e50", 7, std::nullopt},  // beyond single precision
    };
    for (const RealFieldCase& c : cases)
        EXPECT_FALSE(fields::read_real_field(c.arg, c.width).has_value()) << "'" << c.arg << "'";
}

struct IntFieldCase {
    const char* arg;
    int width;
    std::optional<int> want;
};

TEST(IntFieldReading, SignAndDigitsOnly) {
    const IntFieldCase cases[] = {
        {"123456", 5, 12345},
        {"-12", 5, -12},
        {"+7", 5, 7},
        {"1 2", 5, 12},
        {"", 5, 0},
        {"     ", 5, 0},
        {"12345x", 5, 12345},
        {"0", 5, 0},
        {"-1", 5, -1},
        {"1.0", 5, std::nullopt},
        {"1.", 5, std::nullopt},
        {"1E2", 5, std::nullopt},
        {"x", 5, std::nullopt},
        {"-", 5, std::nullopt},
        {"1-", 5, std::nullopt},
        {"--1", 5, std::nullopt},
    };
    for (const IntFieldCase& c : cases) {
        const auto got = fields::read_int_field(c.arg, c.width);
        EXPECT_EQ(got, c.want) << "'" << c.arg << "' width " << c.width;
    }
}

// ---------------------------------------------------------------- free form

using Status = fields::FreeReader::Status;

// One read of `count` reals from a fresh reader over `text`.
struct FreeCase {
    const char* text;
    int count;
    Status want_status;
    std::vector<float> want;  // values when ok
    long want_line;           // line number after the read
};

TEST(FreeReading, OneReadTable) {
    const FreeCase cases[] = {
        {"100 200\n", 1, Status::ok, {100.0f}, 1},
        {"5 0.1\n", 2, Status::ok, {5.0f, 0.1f}, 1},
        {"5,0.1\n", 2, Status::ok, {5.0f, 0.1f}, 1},
        {"5\t0.1\n", 2, Status::ok, {5.0f, 0.1f}, 1},
        {"  5 ,  0.1  \n", 2, Status::ok, {5.0f, 0.1f}, 1},
        {"5\n0.1\n", 2, Status::ok, {5.0f, 0.1f}, 2},          // continues on the next line
        {"\n   \n\t\n7 8\n", 2, Status::ok, {7.0f, 8.0f}, 4},  // blank lines skipped
        {"5\n\n0.1\n", 2, Status::ok, {5.0f, 0.1f}, 3},
        {"1.5D2 -2E-1\n", 2, Status::ok, {150.0f, -0.2f}, 1},
        {"7.0 x y z\n", 1, Status::ok, {7.0f}, 1},  // rest of line not looked at
        {"3 4\r\n", 2, Status::ok, {3.0f, 4.0f}, 1},
        {"3 4", 2, Status::ok, {3.0f, 4.0f}, 1},  // no final line end
        {"", 1, Status::end, {}, 0},
        {"\n\n", 1, Status::end, {}, 2},
        {"7\n", 2, Status::end, {}, 1},  // pair cut short
        {"7\n\n", 2, Status::end, {}, 2},
        {"abc\n", 1, Status::bad, {}, 1},
        {"\n\n1 2x\n", 2, Status::bad, {}, 3},
        {"5\n1.2.3\n", 2, Status::bad, {}, 2},
    };
    for (const FreeCase& c : cases) {
        std::istringstream in(c.text);
        fields::FreeReader reader(in);
        float out[3] = {-9.0f, -9.0f, -9.0f};
        const Status got = reader.read_reals(out, c.count);
        EXPECT_EQ(got, c.want_status) << "'" << c.text << "'";
        EXPECT_EQ(reader.line_number(), c.want_line) << "'" << c.text << "'";
        for (int k = 0; k < c.count; ++k) {
            // A failed read stores nothing: a cut pair is not half a pair.
            const float want = got == Status::ok ? c.want[static_cast<std::size_t>(k)] : -9.0f;
            EXPECT_EQ(out[k], want) << "'" << c.text << "' value " << k;
        }
    }
}

TEST(FreeReading, EachReadStartsOnANewLine) {
    std::istringstream in("100 200\n300\n\n1 2 3\n4,5\n6\n");
    fields::FreeReader reader(in);
    float v[2] = {};
    ASSERT_EQ(reader.read_reals(v, 1), Status::ok);
    EXPECT_EQ(v[0], 100.0f);  // 200 discarded
    ASSERT_EQ(reader.read_reals(v, 1), Status::ok);
    EXPECT_EQ(v[0], 300.0f);
    ASSERT_EQ(reader.read_reals(v, 2), Status::ok);  // blank line skipped, 3 discarded
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    ASSERT_EQ(reader.read_reals(v, 2), Status::ok);
    EXPECT_EQ(v[0], 4.0f);
    EXPECT_EQ(v[1], 5.0f);
    v[0] = v[1] = -1.0f;
    EXPECT_EQ(reader.read_reals(v, 2), Status::end);  // 6 alone, then the end
    EXPECT_EQ(v[0], -1.0f);
    EXPECT_EQ(reader.line_number(), 6);
}

TEST(FreeReading, BadTokenReportsItsLineAndText) {
    std::istringstream in("1 2\n3 4\n\n5 q7\n");
    fields::FreeReader reader(in);
    float v[2] = {};
    ASSERT_EQ(reader.read_reals(v, 2), Status::ok);
    ASSERT_EQ(reader.read_reals(v, 2), Status::ok);
    v[0] = v[1] = -1.0f;
    EXPECT_EQ(reader.read_reals(v, 2), Status::bad);
    EXPECT_EQ(reader.line_number(), 4);
    EXPECT_EQ(reader.bad_token(), "q7");
    EXPECT_EQ(v[0], -1.0f);
}

TEST(FreeReading, IntegersNeedIntegers) {
    struct Case {
        const char* text;
        Status want_status;
        int want;
    };
    const Case cases[] = {
        {"42 junk\n", Status::ok, 42},
        {"\n  -3\n", Status::ok, -3},
        {"+8,9\n", Status::ok, 8},
        {"7.0\n", Status::bad, 0},
        {"1E2\n", Status::bad, 0},
        {"x\n", Status::bad, 0},
        {"99999999999\n", Status::bad, 0},  // beyond 32-bit
        {"", Status::end, 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        fields::FreeReader reader(in);
        int v = -77;
        EXPECT_EQ(reader.read_int(v), c.want_status) << "'" << c.text << "'";
        EXPECT_EQ(v, c.want_status == Status::ok ? c.want : -77) << "'" << c.text << "'";
    }
}

TEST(FreeReading, WholeLinesForNamesThenNumbers) {
    std::istringstream in("my file.seg  \r\n\n12.5\n");
    fields::FreeReader reader(in);
    std::string line;
    ASSERT_TRUE(reader.read_line(line));
    EXPECT_EQ(line, "my file.seg  ");  // blanks kept, line terminator dropped
    float v = 0.0f;
    ASSERT_EQ(reader.read_reals(&v, 1), Status::ok);
    EXPECT_EQ(v, 12.5f);
    EXPECT_EQ(reader.line_number(), 3);
    EXPECT_FALSE(reader.read_line(line));
}

TEST(TokenParsing, SameGrammarAsTheFields) {
    EXPECT_EQ(fields::parse_real_token("7"), 7.0f);
    EXPECT_EQ(fields::parse_real_token("7.5d0"), 7.5f);
    EXPECT_FALSE(fields::parse_real_token("7 5").has_value());  // tokens hold no blanks
    EXPECT_FALSE(fields::parse_real_token("").has_value());
    EXPECT_EQ(fields::parse_int_token("-12"), -12);
    EXPECT_FALSE(fields::parse_int_token("12.").has_value());
}

// trunc_to_int truncates toward zero inside the int range and saturates
// outside it; NaN gives the value the caller names.
TEST(TruncToInt, TruncatesAndSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float q;
        int nan_value;
        int expected;
    };
    const Case cases[] = {
        {2.9f, 0, 2},
        {-2.9f, 0, -2},
        {-0.0f, 7, 0},
        {2147483520.0f, 0, 2147483520},
        {2147483648.0f, 0, 2147483647},
        {-2147483648.0f, 0, -2147483647 - 1},
        {-2147483904.0f, 0, -2147483647 - 1},
        {inf, 0, 2147483647},
        {-inf, 0, -2147483647 - 1},
        {nan, 0, 0},
        {nan, -1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(fields::trunc_to_int(c.q, c.nan_value), c.expected) << c.q;
}

}  // namespace

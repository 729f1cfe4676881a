// Tests of the unflatn library: pair reading, restoration, output lines and
// the name-length check.

#include "unflatn/unflatn.h"

#include <gtest/gtest.h>

#include "unflatn/case_name.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "fields/fields.h"

namespace {

using unflatn::testing::case_name;

using Pairs = std::vector<std::pair<float, float>>;

// Joins the two columns back into pairs by index, so one == on the vectors checks values, order
// and count together. Both columns must hold at least count() entries.
Pairs pairs_of(const unflatn::PairTable& t) {
    Pairs out;
    for (std::size_t i = 0; i < t.count(); ++i) out.emplace_back(t.trace[i], t.value[i]);
    return out;
}

// The reverse of pairs_of. Each pair adds one entry to both columns, which keeps them equally
// long, as code that reads them by a shared index needs.
unflatn::PairTable table_of(const Pairs& pairs) {
    unflatn::PairTable t;
    for (const auto& [trace, value] : pairs) {
        t.trace.push_back(trace);
        t.value.push_back(value);
    }
    return t;
}

// ---------------------------------------------------------------- reading

struct ReadCase {
    const char* what;
    const char* text;
    // Compared with ==, so the reader must turn the text into exactly the float of the literal:
    // "0.1" has to give 0.1f, not a neighbouring float.
    Pairs expected;
};

// Cases show as their description in test listings.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReadPairs : public ::testing::TestWithParam<ReadCase> {};

// The body runs once per ReadCase. The stream gets the text straight from memory, so the file name
// passed along is just a label and no such file has to exist.
TEST_P(ReadPairs, ReadsEveryCompletePairInFileOrder) {
    const ReadCase& c = GetParam();
    std::istringstream in(c.text);
    EXPECT_EQ(pairs_of(unflatn::read_pairs(in, "plnr0001.dat")), c.expected) << c.what;
}

// The last argument gives each case its test name. GoogleTest wants those names unique within the
// suite, so a new case needs a description that sets it apart. Two rows show the edges of the
// pairing: "6 0.2 7 0.3" followed by "8 0.4" yields 6 and 8 but no 7, and a final "6" without a
// value is dropped without an error.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadPairs,
    ::testing::Values(
        ReadCase{"blank separated", "5 0.1\n6 0.2\n7 0.3\n", {{5.0f, 0.1f}, {6.0f, 0.2f}, {7.0f, 0.3f}}},
        ReadCase{"comma and tab separated",
                 "5,0.1\n6\t0.2\n7 , 0.3\n8\t,\t0.4\n",
                 {{5.0f, 0.1f}, {6.0f, 0.2f}, {7.0f, 0.3f}, {8.0f, 0.4f}}},
        ReadCase{"pair split over two lines", "5\n0.1\n6 0.2\n", {{5.0f, 0.1f}, {6.0f, 0.2f}}},
        // Each read starts on a new line: a third number on a line is not
        // the start of the next pair.
        ReadCase{"rest of the line skipped",
                 "5 0.1 picked by hand\n6 0.2 7 0.3\n8 0.4\n",
                 {{5.0f, 0.1f}, {6.0f, 0.2f}, {8.0f, 0.4f}}},
        ReadCase{"blank lines skipped", "\n5 0.1\n\n   \n\t\n6 0.2\n\n", {{5.0f, 0.1f}, {6.0f, 0.2f}}},
        ReadCase{"last line holds only a trace number", "5 0.1\n6\n", {{5.0f, 0.1f}}},
        ReadCase{"no line end after the last pair", "5 0.1\n6 0.2", {{5.0f, 0.1f}, {6.0f, 0.2f}}},
        ReadCase{"DOS line ends", "5 0.1\r\n6 0.2\r\n", {{5.0f, 0.1f}, {6.0f, 0.2f}}},
        ReadCase{"decimal and exponent forms",
                 "7.0 1.5e-1\n7.9 -2.5D-2\n+8 .5\n",
                 {{7.0f, 0.15f}, {7.9f, -0.025f}, {8.0f, 0.5f}}},
        ReadCase{"empty file", "", {}}),
    case_name<ReadCase>);

struct BadCase {
    const char* text;
    // Looked for as a part of the message, so the wording after the line number can change without
    // touching these cases.
    const char* where;  // file and line expected in the message
};

TEST(ReadPairsErrors, NameTheFileAndTheLine) {
    const BadCase cases[] = {
        {"5 0.1\n6 abc\n", "plnr0001.pic, line 2"},
        {"5 0.1\n\n\nx 0.2\n", "plnr0001.pic, line 4"},
        {"5\n\n0.1q\n", "plnr0001.pic, line 3"},
        {"5;0.1\n", "plnr0001.pic, line 1"},
    };
    // A text read without an error is recorded as a failure and the loop goes on to the next one.
    // An exception of another type is not caught here and fails the test.
    for (const BadCase& c : cases) {
        std::istringstream in(c.text);
        try {
            unflatn::read_pairs(in, "plnr0001.pic");
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const fields::InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos)
                << "message: " << e.what() << " expected: " << c.where;
        }
    }
}

// An endless line of digits, counting the characters handed out.
class EndlessLine : public std::streambuf {
public:
    // Grows by a whole block at each refill, so it can run ahead of what the reader has really
    // used by up to one block.
    std::size_t given = 0;

protected:
    // The stream calls this when its buffer is used up. It refills the block, resets the read
    // pointers and returns the first character without consuming it. End of file is never
    // returned, so a reader that waits for a line end or the end of input would loop forever.
    int_type underflow() override {
        std::fill(std::begin(block_), std::end(block_), '7');
        given += sizeof block_;
        setg(block_, block_, block_ + sizeof block_);
        return traits_type::to_int_type(block_[0]);
    }

private:
    // Small against the line limit, so that the count in given follows the reading closely. One
    // huge block would break the bound checked below even for a reader that stops in time.
    char block_[1000];
};

TEST(ReadPairsErrors, AnEndlessLineIsRefusedAfterABoundedRead) {
    EndlessLine source;
    std::istream in(&source);
    try {
        unflatn::read_pairs(in, "plnr0001.dat");
        ADD_FAILURE() << "no error for an endless line";
    } catch (const fields::InputError& e) {
        // The whole message is compared, so the limit of 4096 is part of what is tested. To see
        // that a line is longer than that, the reader needs 4097 characters, which takes five
        // blocks and brings given to 5000. With that limit the bound below is 12288, leaving room
        // for twelve blocks.
        EXPECT_EQ(std::string(e.what()), "plnr0001.dat, line 1: the line is longer than 4096 characters");
    }
    // Some read-ahead, nowhere near the whole (endless) input.
    EXPECT_LE(source.given, 3 * unflatn::line_limit);
}

// ---------------------------------------------------------------- restoring

struct RestoreCase {
    const char* what;
    // Each pair is a trace number and its shift; in picks it is a trace number and a pick. The
    // restored value is the pick minus the shift.
    Pairs shifts;
    Pairs picks;
    std::vector<float> expected;  // one value per shift entry
};

// Cases show as their description in test listings.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.what; }

class Restore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(Restore, GivesEachShiftEntryItsRestoredPick) {
    const RestoreCase& c = GetParam();
    const std::vector<float> got = unflatn::restore(table_of(c.shifts), table_of(c.picks));
    // Stops the case when the sizes differ, since the loop below indexes both vectors by the same
    // k.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    // Compares bit patterns instead of values: a -0 where 0 is expected fails, though == would let
    // it pass. The expected values are therefore written as float differences such as 0.4f - 0.1f,
    // which carry the same rounding as the subtraction under test.
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(c.expected[k]))
            << c.what << ", shift entry " << k + 1 << ": " << got[k] << " != " << c.expected[k];
}

// Unequal to everything, itself included, so as a trace number it can match no entry, not even
// another NaN.
const float nan = std::numeric_limits<float>::quiet_NaN();

// In the repeated shift case trace 5 has shifts 0.1 and 0.2. The later one wins, so both of its
// entries get 0.4 - 0.2, while trace 6 between them has no pick and gets 0. A negative shift
// raises the pick: 0.2 - -0.05 is 0.25.
INSTANTIATE_TEST_SUITE_P(
    Matching, Restore,
    ::testing::Values(RestoreCase{"picks in another order, trace 7 not picked",
                                  {{5.0f, 0.1f}, {6.0f, 0.2f}, {7.0f, 0.3f}},
                                  {{6.0f, 0.5f}, {5.0f, 0.4f}},
                                  {0.4f - 0.1f, 0.5f - 0.2f, 0.0f}},
                      RestoreCase{"pick of a trace without shift dropped",
                                  {{5.0f, 0.1f}},
                                  {{9.0f, 0.7f}, {5.0f, 0.4f}},
                                  {0.4f - 0.1f}},
                      RestoreCase{"7.5 is not trace 7", {{7.0f, 0.1f}}, {{7.5f, 0.4f}}, {0.0f}},
                      RestoreCase{"repeated shift trace: last shift, a value for each entry",
                                  {{5.0f, 0.1f}, {6.0f, 0.05f}, {5.0f, 0.2f}},
                                  {{5.0f, 0.4f}},
                                  {0.4f - 0.2f, 0.0f, 0.4f - 0.2f}},
                      RestoreCase{"repeated pick trace: first pick",
                                  {{5.0f, 0.1f}},
                                  {{5.0f, 0.4f}, {5.0f, 0.9f}},
                                  {0.4f - 0.1f}},
                      RestoreCase{"negative shift and negative restored pick",
                                  {{3.0f, -0.05f}, {4.0f, 0.25f}},
                                  {{3.0f, 0.2f}, {4.0f, 0.1f}},
                                  {0.2f - -0.05f, 0.1f - 0.25f}},
                      RestoreCase{"0 and -0 are one trace",
                                  {{-0.0f, 0.1f}, {0.0f, 0.2f}},
                                  {{0.0f, 0.5f}},
                                  {0.5f - 0.2f, 0.5f - 0.2f}},
                      RestoreCase{"NaN matches nothing",
                                  {{nan, 0.1f}, {1.0f, 0.2f}},
                                  {{nan, 0.5f}, {1.0f, 0.6f}},
                                  {0.0f, 0.6f - 0.2f}},
                      RestoreCase{"no picks", {{1.0f, 0.1f}, {2.0f, 0.2f}}, {}, {0.0f, 0.0f}},
                      RestoreCase{"no shifts", {}, {{1.0f, 0.5f}}, {}}),
    case_name<RestoreCase>);

// The restoration exactly as its steps read: for each pick every shift entry
// in turn, then for each shift the first matching pick. Quadratic, so only
// for checking the table-based version on tables full of repeats.
std::vector<float> restore_by_steps(const Pairs& shifts, const Pairs& picks) {
    // Held per pick, not per trace, so repeated picks of one trace keep separate restored values
    // until the second loop chooses between them.
    std::vector<float> restored(picks.size());
    for (std::size_t i = 0; i < picks.size(); ++i) {
        restored[i] = 0.0f;
        // There is no break here on purpose: a later shift of the same trace overwrites an earlier
        // one, so the last shift counts.
        for (std::size_t k = 0; k < shifts.size(); ++k)
            if (shifts[k].first == picks[i].first) restored[i] = picks[i].second - shifts[k].second;
    }
    std::vector<float> output(shifts.size());
    for (std::size_t k = 0; k < shifts.size(); ++k) {
        output[k] = 0.0f;
        // Here the break makes the first pick win. Its restored value has been set from a shift,
        // because entry k itself matches that pick in the loop above.
        for (std::size_t i = 0; i < picks.size(); ++i)
            if (picks[i].first == shifts[k].first) {
                output[k] = restored[i];
                break;
            }
    }
    return output;
}

TEST(RestoreAgreesWithTheSteps, OnTablesFullOfRepeats) {
    // Few distinct trace numbers, so nearly every trace repeats in both
    // tables; 0, -0 and NaN among them.
    const float traces[] = {0.0f, -0.0f, 1.0f, 1.5f, 2.0f, 3.0f, -4.0f, 1e-40f, 16777216.0f, nan};
    // The fixed seed repeats the same generator sequence on every run. The standard does not fix
    // how the distributions use it, so another standard library may build other tables. That does
    // no harm, as the expected values are worked out from the same tables.
    std::mt19937 gen(12345);
    std::uniform_int_distribution<int> pick_trace(0, static_cast<int>(std::size(traces)) - 1);
    std::uniform_real_distribution<float> time(-0.2f, 0.8f);
    for (int round = 0; round < 20; ++round) {
        Pairs shifts, picks;
        // Shifts grow from 1 to 761 entries. Picks climb to 482 in round 13, then the remainder
        // drops them to 19 in round 14, so long shift tables also meet short pick tables.
        const int nshift = 1 + round * 40, npick = 1 + (round * 37) % 500;
        for (int k = 0; k < nshift; ++k) shifts.emplace_back(traces[pick_trace(gen)], time(gen));
        for (int i = 0; i < npick; ++i) picks.emplace_back(traces[pick_trace(gen)], time(gen));
        const std::vector<float> want = restore_by_steps(shifts, picks);
        const std::vector<float> got = unflatn::restore(table_of(shifts), table_of(picks));
        ASSERT_EQ(got.size(), want.size());
        // Stops at the first difference; with hundreds of entries a single error would otherwise
        // flood the log.
        for (std::size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want[k]))
                << "round " << round << ", shift entry " << k + 1;
    }
}

// ---------------------------------------------------------------- output

struct LineCase {
    float trace;
    float value;
    const char* line;
};

TEST(OutputLine, TruncatedTraceNumberAndSixDecimals) {
    const float inf = std::numeric_limits<float>::infinity();
    // Each line is a blank, the trace number in five places, a blank, the value in ten places and
    // a line end. The fraction of the trace number is cut, not rounded: 7.9 gives 7, -7.9 gives
    // -7, and -0.5 gives 0 without a sign. A number too wide for its field fills that field with
    // stars and leaves the other one readable.
    const LineCase cases[] = {
        {12.0f, 0.15f, "    12   0.150000\n"},
        {7.9f, 0.3f, "     7   0.300000\n"},
        {-7.9f, -0.3f, "    -7  -0.300000\n"},
        {-0.5f, 0.0f, "     0   0.000000\n"},
        {1.0f, 123.456787109375f, "     1 123.456787\n"},
        // int(5) holds 99999 down to -9999.
        {99999.9f, 999.9998779296875f, " 99999 999.999878\n"},
        {-9999.0f, -99.9999f, " -9999 -99.999901\n"},
        {100000.0f, 0.1f, " *****   0.100000\n"},
        {-10000.0f, 0.1f, " *****   0.100000\n"},
        // Beyond the integer range and not numbers at all.
        {2147483520.0f, 0.1f, " *****   0.100000\n"},
        {3e9f, 0.1f, " *****   0.100000\n"},
        {-1e30f, 0.1f, " *****   0.100000\n"},
        {inf, 0.1f, " *****   0.100000\n"},
        {nan, 0.1f, " *****   0.100000\n"},
        // fix(10,6) holds up to 999.999999 and down to -99.999999.
        {1.0f, 1000.0f, "     1 **********\n"},
        {1.0f, -100.0f, "     1 **********\n"},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(unflatn::output_line(c.trace, c.value), c.line)
            << "trace " << c.trace << " value " << c.value;
}

// ---------------------------------------------------------------- namechk

struct NameCase {
    std::string name;
    // The number in brackets is the length found, counted within the first 40 characters.
    const char* abort_line;  // nullptr when the name is accepted
};

TEST(Namechk, AcceptsTwelveCharactersAndReportsLongerNames) {
    // Trailing blanks do not count: "plnr00001.dat" gives 13 both bare and padded to 80. In the
    // last case the first 40 characters are 30 letters and 10 blanks, so the length is 30 and the
    // tail goes unseen.
    const NameCase cases[] = {
        {"plnr0001.dat", nullptr},
        {fields::fixed_text("plnr0001.dat", 80), nullptr},
        {"a", nullptr},
        {"", nullptr},
        {"plnr00001.dat", "[ABORT] Input length violation [13]\n"},
        {fields::fixed_text("plnr00001.dat", 80), "[ABORT] Input length violation [13]\n"},
        // Inner blanks count: the name runs to its last non-blank character.
        {"p lnr0001.da ", nullptr},
        {"p lnr0001.dat", "[ABORT] Input length violation [13]\n"},
        {std::string(40, 'x'), "[ABORT] Input length violation [40]\n"},
        {std::string(41, 'x'), "[ABORT] Input length violation [40]\n"},
        {std::string(80, 'x'), "[ABORT] Input length violation [40]\n"},
        // Only the first 40 characters are looked at.
        {std::string(30, 'x') + std::string(15, ' ') + "tail", "[ABORT] Input length violation [30]\n"},
    };
    for (const NameCase& c : cases) {
        // An accepted name simply returns, while a rejected one arrives as a Stop carrying the
        // console text and the exit status. Each path checks that it was the one expected.
        try {
            unflatn::namechk(12, c.name);
            EXPECT_EQ(c.abort_line, nullptr) << "accepted: '" << c.name << "'";
        } catch (const fields::Stop& stop) {
            // Has to be an ASSERT: it leaves the test before a null abort_line could be compared
            // as text.
            ASSERT_NE(c.abort_line, nullptr) << "rejected: '" << c.name << "'";
            EXPECT_EQ(stop.console, c.abort_line);
            EXPECT_EQ(stop.status, 1);
        }
    }
}

}  // namespace

/*
 * Checks zrange with two tables of cases, comparing the chosen window and the exact listing text.
 * The first table runs on ten receivers that all have negative elevations, where limits match by
 * magnitude. The second gives each case its own elevations, to show when the match turns to signed
 * values and that the extra listing line appears just then. In both, depth is ten times the trace
 * number, so expected depths can be read off the trace numbers.
 */
#include "dvel/geometry/window.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace dvel {
namespace {

// Ten receivers at elevations -100, -200, ..., -1000, depths 10, 20, ... 100.
Geometry ten_receivers() {
    // Depth differs from elevation in size and sign, so a zmin or zmax taken from the wrong array
    // would show.
    Geometry g(10);
    for (int i = 1; i <= 10; ++i) {
        g.elev[i] = -100.0f * i;
        g.depth[i] = 10.0f * i;
    }
    return g;
}

struct WindowCase {
    float emin, emax;
    // In ascending order whichever limit was the larger, so these need not follow the order of
    // emin and emax.
    int itr1, itr2;    // after the call
    float zmin, zmax;  // after the call
    // The whole text, with the trace found for each limit; for reversed limits its numbers stand
    // the other way round from itr1 and itr2.
    const char* listing;
};

class ZrangeTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ZrangeTest, ChoosesNearestTracesByMagnitudeAndListsThem) {
    const WindowCase& c = GetParam();
    const Geometry g = ten_receivers();
    // Left at its defaults, as zrange sets all five fields itself.
    Window w;
    std::ostringstream listing;
    zrange(10, c.emin, c.emax, g, w, listing);
    EXPECT_EQ(w.itr1, c.itr1);
    EXPECT_EQ(w.itr2, c.itr2);
    // Exact comparison works because zrange copies depths without arithmetic and multiples of ten
    // are exact in a float.
    EXPECT_EQ(w.zmin, c.zmin);
    EXPECT_EQ(w.zmax, c.zmax);
    EXPECT_EQ(listing.str(), c.listing);
}

// For 720, trace 7 at magnitude 700 is 20 away and trace 8 is 80 away, so 7 is chosen. For 5,
// trace 1 is nearest at 95 away, and for 99999 the largest magnitude, 1000 at trace 10, wins.
INSTANTIATE_TEST_SUITE_P(Cases, ZrangeTest,
                         ::testing::Values(
                             // Trace 2 and trace 3 are both 50 away from 250: the earlier wins.
                             WindowCase{250.0f, 720.0f, 2, 7, 20.0f, 70.0f,
                                        "   emin=    250.0 Trace#=    2\n"
                                        "   emax=    720.0 Trace#=    7\n"
                                        "   zmin=     20.0\n"
                                        "   zmax=     70.0\n"},
                             // Reversed limits: the listing keeps the traces found for each limit,
                             // the window comes back in order.
                             WindowCase{720.0f, 250.0f, 2, 7, 20.0f, 70.0f,
                                        "   emin=    720.0 Trace#=    7\n"
                                        "   emax=    250.0 Trace#=    2\n"
                                        "   zmin=     20.0\n"
                                        "   zmax=     70.0\n"},
                             // Signs are ignored.
                             WindowCase{-300.0f, 300.0f, 3, 3, 30.0f, 30.0f,
                                        "   emin=   -300.0 Trace#=    3\n"
                                        "   emax=    300.0 Trace#=    3\n"
                                        "   zmin=     30.0\n"
                                        "   zmax=     30.0\n"},
                             // Limits beyond the array select the end traces.
                             WindowCase{5.0f, 99999.0f, 1, 10, 10.0f, 100.0f,
                                        "   emin=      5.0 Trace#=    1\n"
                                        "   emax=  99999.0 Trace#=   10\n"
                                        "   zmin=     10.0\n"
                                        "   zmax=    100.0\n"}));

// The rule follows the signs of the gather's elevations: both signs match by
// signed value (and say so first), one sign (zeros counting as either)
// matches by magnitude as every gather below the datum does.
struct SignCase {
    // Printed with a failed check to tell which case it was.
    const char* what;
    std::vector<float> elev;  // traces 1.., depth of trace i is 10 i
    float emin, emax;
    int itr1, itr2;
    // Expected true only when elev holds a value above zero and one below it.
    bool signed_match;
    const char* listing;
};

class ZrangeSignTest : public ::testing::TestWithParam<SignCase> {};

TEST_P(ZrangeSignTest, MatchesBySignedValueOnlyWhenElevationsHaveBothSigns) {
    const SignCase& c = GetParam();
    // The trace count follows the case's list: 10 for kLand, 4 for the lists that start with zero.
    const int ntr = static_cast<int>(c.elev.size());
    Geometry g(ntr);
    for (int i = 1; i <= ntr; ++i) {
        // The list counts from 0 and the geometry arrays from 1, hence the shift by one.
        g.elev[i] = c.elev[static_cast<std::size_t>(i - 1)];
        g.depth[i] = 10.0f * i;
    }
    Window w;
    std::ostringstream listing;
    zrange(ntr, c.emin, c.emax, g, w, listing);
    EXPECT_EQ(w.itr1, c.itr1) << c.what;
    EXPECT_EQ(w.itr2, c.itr2) << c.what;
    EXPECT_EQ(w.signed_match, c.signed_match) << c.what;
    // Also proves that the sentence about both signs comes first when it applies and is absent
    // otherwise.
    EXPECT_EQ(listing.str(), c.listing) << c.what;
}

// A land well: receivers from +200 down to -250 in steps of 50.
const std::vector<float> kLand = {200, 150, 100, 50, 0, -50, -100, -150, -200, -250};

// By magnitude, -200 would match trace 1 at +200 first; by signed value it is trace 9. For 125,
// traces 2 and 3 are both 25 away, so trace 2 wins, and -90 finds trace 7 at -100; the pair 7, 2
// then comes back as 2, 7. With 0 to -300, the limit 100 finds trace 2 by magnitude, where signed
// distances would pick the zero at trace 1. In the last case -200 finds trace 3 and 0 finds trace
// 1, so both traces and depths are swapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZrangeSignTest,
    ::testing::Values(
        SignCase{"-200 is the receiver at -200, not the one at +200", kLand, 100.0f, -200.0f, 3, 9, true,
                 "   receiver elevations have both signs: emin and emax matched by signed value\n"
                 "   emin=    100.0 Trace#=    3\n"
                 "   emax=   -200.0 Trace#=    9\n"
                 "   zmin=     30.0\n"
                 "   zmax=     90.0\n"},
        SignCase{"reversed ends, a tie between 150 and 100 won by the earlier", kLand, -90.0f, 125.0f, 2, 7,
                 true,
                 "   receiver elevations have both signs: emin and emax matched by signed value\n"
                 "   emin=    -90.0 Trace#=    7\n"
                 "   emax=    125.0 Trace#=    2\n"
                 "   zmin=     20.0\n"
                 "   zmax=     70.0\n"},
        SignCase{"beyond both ends of a land well", kLand, 1000.0f, -1000.0f, 1, 10, true,
                 "   receiver elevations have both signs: emin and emax matched by signed value\n"
                 "   emin=   1000.0 Trace#=    1\n"
                 "   emax=  -1000.0 Trace#=   10\n"
                 "   zmin=     10.0\n"
                 "   zmax=    100.0\n"},
        SignCase{"zero and negatives: one sign, by magnitude",
                 {0, -100, -200, -300},
                 100.0f,
                 -300.0f,
                 2,
                 4,
                 false,
                 "   emin=    100.0 Trace#=    2\n"
                 "   emax=   -300.0 Trace#=    4\n"
                 "   zmin=     20.0\n"
                 "   zmax=     40.0\n"},
        SignCase{"zero and positives: one sign, by magnitude",
                 {0, 100, 200, 300},
                 -200.0f,
                 0.0f,
                 1,
                 3,
                 false,
                 "   emin=   -200.0 Trace#=    3\n"
                 "   emax=      0.0 Trace#=    1\n"
                 "   zmin=     10.0\n"
                 "   zmax=     30.0\n"}));

}  // namespace
}  // namespace dvel

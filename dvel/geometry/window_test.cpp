#include "dvel/geometry/window.h"

#include <gtest/gtest.h>

#include <sstream>

namespace dvel {
namespace {

// Ten receivers at elevations -100, -200, ..., -1000, depths 10, 20, ... 100.
Geometry ten_receivers() {
    Geometry g(10);
    for (int i = 1; i <= 10; ++i) {
        g.elev[i] = -100.0f * i;
        g.depth[i] = 10.0f * i;
    }
    return g;
}

struct WindowCase {
    float emin, emax;
    int itr1, itr2;    // after the call
    float zmin, zmax;  // after the call
    const char* listing;
};

class ZrangeTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ZrangeTest, ChoosesNearestTracesByMagnitudeAndListsThem) {
    const WindowCase& c = GetParam();
    const Geometry g = ten_receivers();
    Window w;
    std::ostringstream listing;
    zrange(10, c.emin, c.emax, g, w, listing);
    EXPECT_EQ(w.itr1, c.itr1);
    EXPECT_EQ(w.itr2, c.itr2);
    EXPECT_EQ(w.zmin, c.zmin);
    EXPECT_EQ(w.zmax, c.zmax);
    EXPECT_EQ(listing.str(), c.listing);
}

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

}  // namespace
}  // namespace dvel

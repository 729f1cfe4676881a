/*
 * Checks the listing head byte for byte, the way its file name is derived, and what happens when
 * the file already exists or cannot be created. Tests that touch files work in a scratch directory
 * and use relative names. Each fills a parameter set from a shared helper, calls the writer, and
 * closes the stream before reading the text back.
 */
#include "dvel/run/listing.h"

#include <gtest/gtest.h>

#include "fields/fields.h"
#include "seg/testing/gather.h"

namespace dvel {
namespace {

// Baseline values that all fit their fields, with a negative, a fraction and a flag of -1 among
// them; a test overrides only what it wants to overflow.
Params params(const char* infile) {
    Params p;
    p.infile = fields::fixed_text(infile, 40);
    p.emin = -250.0f;
    p.emax = 1200.5f;
    p.vmin = 1500.0f;
    p.vmax = 3000.0f;
    p.nvel = 40;
    p.fmin = 10.0f;
    p.fmax = 90.0f;
    p.delf = 2.5f;
    p.bwd = 5.0f;
    p.iskp = -1;
    p.ivscn = 1;
    return p;
}

TEST(Lstprm, WritesTheHeadAndNamesTheListingAfterTheInput) {
    seg::testing::ScratchDir dir;
    std::ofstream listing;
    const Params p = params("vsp01.seg");
    const std::string name = lstprm(listing, 24, Phase::zero, 14, p, fields::fixed_text("dvel", 40),
                                    fields::fixed_text("dvelvsp0.seg", 40));
    // Closing flushes the buffered text; without it the read below could see a short file.
    listing.close();
    EXPECT_EQ(name, fields::fixed_text("dvelvsp0.lst", 40));
    // Names are padded to 40: "dvelvsp0.seg" has 12 characters and leaves 28 blanks, "vsp01.seg"
    // has 9 and leaves 31.
    const std::string blanks28(28, ' ');
    EXPECT_EQ(seg::testing::read_file("dvelvsp0.lst"),
              " +---------------------------------+\n"
              " |  dvel: VSP velocity dispersion  |\n"
              " |  Trazkit seismic toolkit        |\n"
              " |  phase velocity vs frequency    |\n"
              " +---------------------------------+\n"
              " Program dvel  \n"
              " Input File: vsp01.seg" +
                  std::string(31, ' ') +
                  "\n"
                  " Output File: dvelvsp0.seg" +
                  blanks28 +
                  "\n"
                  "  Number of traces=   24\n"
                  "  Parameters:  \n"
                  "   emin=    -250.00\n"
                  "   emax=    1200.50\n"
                  "   vmin=    1500.00\n"
                  "   vmax=    3000.00\n"
                  "   nvel=    40\n"
                  "   fmin=      10.00\n"
                  "   fmax=      90.00\n"
                  "   delf=       2.50\n"
                  "   bwd =       5.00\n"
                  "   iskp=    -1\n"
                  "  ivscn=     1\n"
                  "  HARDWIRED PARAMETERS \n"
                  " Filters are Zero Phase\n"
                  "  npoles=    14\n"
                  "--------------------------------------------------\n"
                  "    \n");
}

TEST(Lstprm, ReplacesAnOldListingAndShowsAsterisksAndMinimumPhase) {
    seg::testing::ScratchDir dir;
    {
        // The old file is longer than the new head, so if it were overwritten without being
        // truncated, some "#" would remain at the end.
        std::ofstream old("dvelab  .lst");
        old << std::string(5000, '#');
    }
    Params p = params("ab");
    // A float of this size holds whole numbers only, so the value is stored as 12345679. With two
    // decimals it needs 11 characters, one more than the field; with one decimal it fits exactly.
    // The six digits of nvel exceed a field of 5.
    p.vmin = 12345678.9f;
    p.nvel = 123456;
    std::ofstream listing;
    const std::string name = lstprm(listing, 3, Phase::minimum, 14, p, fields::fixed_text("dvel", 40),
                                    fields::fixed_text("dvelab  .seg", 40));
    listing.close();
    EXPECT_EQ(name, fields::fixed_text("dvelab  .lst", 40));
    const std::string text = seg::testing::read_file("dvelab  .lst");
    EXPECT_EQ(text.find('#'), std::string::npos);
    // A real too wide for fix(10,2) keeps the width with one decimal; an
    // integer field still overflows to asterisks.
    EXPECT_NE(text.find("   vmin= 12345679.0\n"), std::string::npos);
    EXPECT_NE(text.find("   nvel= *****\n"), std::string::npos);
    EXPECT_NE(text.find(" Filters are Minimum Phase\n"), std::string::npos);
}

TEST(NamePart, KeepsOutputsInTheCurrentDirectory) {
    EXPECT_EQ(name_part("vsp01.seg"), "vsp0");
    EXPECT_EQ(name_part("ab"), "ab  ");
    EXPECT_EQ(name_part("../data/g.seg"), ".._d");
    EXPECT_EQ(name_part("/tmp/x.seg"), "_tmp");
}

TEST(Lstprm, ListingThatCannotBeCreatedIsReported) {
    seg::testing::ScratchDir dir;
    // A directory that already has the listing's name makes the open fail without depending on
    // file permissions. Its name must match what the prefix and input below produce.
    std::filesystem::create_directory("dvelvsp0.lst");
    std::ofstream listing;
    EXPECT_THROW(lstprm(listing, 1, Phase::zero, 14, params("vsp01.seg"), fields::fixed_text("dvel", 40),
                        fields::fixed_text("dvelvsp0.seg", 40)),
                 fields::OutputError);
}

}  // namespace
}  // namespace dvel

/*
 * Derives the listing's name from a prefix and the input file name, then opens that file and
 * writes the report head into it. The name is built in fixed-width pieces, and its trailing blanks
 * come off only for the path on disk. The stream belongs to the caller and is left open, so later
 * output follows the head.
 */
#include "dvel/run/listing.h"

#include <cerrno>
#include <cstring>

#include "fields/fields.h"

namespace dvel {

using fields::fix_fit;
using fields::int_;

std::string name_part(std::string_view infile) {
    // Cutting comes before replacing, so only a "/" among the first four characters matters:
    // "../data/g.seg" becomes "../d", then ".._d".
    std::string part = fields::fixed_text(infile, 4);
    for (char& c : part)
        if (c == '/') c = '_';
    return part;
}

std::string listing_name(std::string_view prefix, std::string_view infile) {
    // At most 4 + 4 + 4 = 12 characters precede the padding, so the width of 40 never cuts ".lst".
    // Inputs that agree in their first four characters share one listing name.
    return fields::fixed_text(std::string(fields::fixed_text(prefix, 4)) + name_part(infile) + ".lst", 40);
}

std::string lstprm(std::ofstream& listing, int ntr, Phase iphase, int npoles, const Params& p,
                   std::string_view prefix, std::string_view outname) {
    const std::string lstname = listing_name(prefix, p.infile);
    const std::string file(fields::trimmed(lstname));
    listing.open(file, std::ios::out | std::ios::trunc);
    if (!listing.is_open())
        throw fields::OutputError("dvel: cannot create listing file '" + file + "': " + std::strerror(errno));
    for (const std::string& line : notice()) listing << fields::free_line(line);
    listing << " Program dvel  \n"
            << " Input File: " << fields::fixed_text(p.infile, 40) << '\n'
            << " Output File: " << fields::fixed_text(outname, 40) << '\n'
            << "  Number of traces=" << int_(ntr, 5) << '\n'
            << "  Parameters:  \n"
            << "   emin= " << fix_fit(p.emin, 10, 2) << '\n'
            << "   emax= " << fix_fit(p.emax, 10, 2) << '\n'
            << "   vmin= " << fix_fit(p.vmin, 10, 2) << '\n'
            << "   vmax= " << fix_fit(p.vmax, 10, 2) << '\n'
            << "   nvel= " << int_(p.nvel, 5) << '\n'
            << "   fmin= " << fix_fit(p.fmin, 10, 2) << '\n'
            << "   fmax= " << fix_fit(p.fmax, 10, 2) << '\n'
            << "   delf= " << fix_fit(p.delf, 10, 2) << '\n'
            << "   bwd = " << fix_fit(p.bwd, 10, 2) << '\n'
            << "   iskp= " << int_(p.iskp, 5) << '\n'
            << "  ivscn= " << int_(p.ivscn, 5) << '\n'
            << fields::free_line(" HARDWIRED PARAMETERS ")
            << fields::free_line(iphase == Phase::zero ? "Filters are Zero Phase"
                                                       : "Filters are Minimum Phase")
            << "  npoles= " << int_(npoles, 5) << '\n'
            << std::string(50, '-') << '\n'
            << "    \n";
    // The padded form goes back, so a caller must trim it before using it as a path.
    return lstname;
}

}  // namespace dvel

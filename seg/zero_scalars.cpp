/*
 * Builds the message that reports traces with a zero elevation scalar and gives a segy2seg command
 * to rewrite the file.
 */
#include "seg/zero_scalars.h"

#include <filesystem>

#include "seg/file_kind.h"

namespace seg {

std::string zero_scalar_advice(const std::string& file, int zero_traces, int traces) {
    std::filesystem::path scaled(file);
    // Only the last extension goes, and += adds no separator: "a/line.v1.seg" becomes
    // "a/line.v1-scaled.seg", beside the input.
    scaled.replace_extension();
    scaled += "-scaled.seg";
    return "the elevation scalar (bytes 69-70) is 0 on " + std::to_string(zero_traces) + " of the " +
           std::to_string(traces) + (traces == 1 ? " trace" : " traces") + " of '" + file +
           "', which scales their elevations by 0; write 1 in its place with: segy2seg --input-format seg "
           "--zero-scalars-as-one " +
           shell_word(file) + " " + shell_word(scaled.string());
}

}  // namespace seg

/*
 * Builds one-line messages that pair a gather's header fault with a segy2seg command, whose output
 * name is derived from the input's and shell-quoted like it.
 */
#include "seg/advice.h"

#include <filesystem>

#include "seg/file_kind.h"

namespace seg {

namespace {

// FILE's stem followed by `ending`, beside it.
std::string beside(const std::string& file, const char* ending) {
    std::filesystem::path name(file);
    // Only the last extension goes and the directory stays: with "-scaled.seg", "runs/a.v2.seg"
    // becomes "runs/a.v2-scaled.seg".
    name.replace_extension();
    name += ending;
    return name.string();
}

}  // namespace

std::string zero_scalar_advice(const std::string& file, int zero_traces, int traces) {
    const std::string scaled = beside(file, "-scaled.seg");
    // The plural follows the total, not the zero count: "1 of the 12 traces".
    return "the elevation scalar (bytes 69-70) is 0 on " + std::to_string(zero_traces) + " of the " +
           std::to_string(traces) + (traces == 1 ? " trace" : " traces") + " of '" + file +
           "', which scales their elevations by 0; write 1 in its place with: segy2seg --input-format seg "
           "--zero-scalars-as-one " +
           shell_word(file) + " " + shell_word(scaled);
}

std::string missing_interval_advice(const std::string& file) {
    return "give it with: segy2seg --input-format seg --interval SECONDS " + shell_word(file) + " " +
           shell_word(beside(file, "-interval.seg"));
}

}  // namespace seg

/*
 * Joins program name, project version and build commit into one line.
 */
#include "common/version.h"

#include "common/build_id.h"

namespace common {

std::string version_text(const std::string& program) {
    return program + " " + kProjectVersion + " (commit " + kBuildCommit + ")\n";
}

}  // namespace common

/*
 * Locates a program through the directory of the running binary, then through PATH; nothing is
 * cached, so each lookup reads /proc/self/exe again and throws if that fails, even for a program
 * that PATH would supply.
 */
#include "vspsurvey/programs.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/process.h"
#include "fields/errors.h"

namespace vspsurvey {
namespace fs = std::filesystem;

std::string self_path() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw fields::InputError("vspsurvey: cannot find its own executable (/proc/self/exe): " +
                                 ec.message());
    return p.string();
}

namespace {

// Whether `p` is a regular file this process may execute.
bool executable_file(const fs::path& p) {
    std::error_code ec;
    // A missing path gives false here, as the error code form does not throw. The file type test
    // matters because access with X_OK also succeeds on a searchable directory.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(const std::string& name) {
    const fs::path beside = fs::path(self_path()).parent_path() / name;
    if (executable_file(beside)) return beside.string();
    const std::string found = common::on_path(name);
    if (found.empty())
        throw fields::InputError("vspsurvey: " + name + " not found: neither beside vspsurvey (" +
                                 beside.parent_path().string() + ") nor on PATH");
    return found;
}

}  // namespace vspsurvey

/*
 * Opens a named file through common::open_input, turns its failures into fields::InputError, and
 * holds the descriptor until destruction.
 */
#include "seg/regular_file.h"

#include <unistd.h>

#include <cstring>

#include "common/input_file.h"
#include "fields/errors.h"

namespace seg {

RegularFile::RegularFile(const std::string& name, const std::string& what) {
    const common::OpenedInput in = common::open_input(name);
    if (in.status == common::OpenedInput::Status::failed)
        throw fields::InputError("cannot open " + what + "'" + name + "': " + std::strerror(in.error));
    if (in.status != common::OpenedInput::Status::opened)
        throw fields::InputError(what + "'" + name + "' is not a regular file");
    fd_ = in.fd;
    size_ = in.size;
}

// A constructor that throws never gets here, so fd_ is the descriptor open_input gave.
RegularFile::~RegularFile() { ::close(fd_); }

}  // namespace seg

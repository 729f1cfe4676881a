/*
 * Fills closed descriptors among 0 to 2 with /dev/null and remembers whether 1 was closed.
 */
#include "common/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace common {
namespace {
bool output_was_closed = false;
}  // namespace

StandardDescriptors open_standard_descriptors() {
    StandardDescriptors d;
    // Ascending order matters: with 0 and 1 closed, 0 is filled first, so the next open yields 1.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) d.output_closed = true;
        // open returns the lowest free descriptor, which is `fd` itself.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) ::close(opened);
            d.ok = false;
            break;
        }
    }
    // The or keeps an earlier finding, since a second call sees 1 open.
    output_was_closed = output_was_closed || d.output_closed;
    return d;
}

bool standard_output_was_closed() { return output_was_closed; }

}  // namespace common

// Closing an owned descriptor.
#include "sys/UniqueFd.h"

#include <unistd.h>

namespace posix {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace posix

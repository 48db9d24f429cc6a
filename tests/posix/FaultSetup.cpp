// A lowered descriptor limit, and a test for an entry's presence.
#include "FaultSetup.h"

#include <sys/resource.h>

ScopedDescriptorLimit::ScopedDescriptorLimit(unsigned long limit)
{
    struct rlimit now;
    if (::getrlimit(RLIMIT_NOFILE, &now) < 0)
        return;
    m_previous = now.rlim_cur;
    now.rlim_cur = limit;
    m_set = ::setrlimit(RLIMIT_NOFILE, &now) == 0;
}

ScopedDescriptorLimit::~ScopedDescriptorLimit()
{
    if (!m_set)
        return;
    struct rlimit now;
    ::getrlimit(RLIMIT_NOFILE, &now);
    now.rlim_cur = m_previous;
    ::setrlimit(RLIMIT_NOFILE, &now);
}

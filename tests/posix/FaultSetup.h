// A fault set-up of the copy and delete tests that the shared toolkit does not cover: a lowered
// limit of open descriptors. (Whether an entry is still there after a failure: TestPaths.h.)
#pragma once

#include "TestPaths.h"

#include <QByteArray>

// Lowers this process's limit of open descriptors for the object's lifetime, so that a walk that
// keeps one descriptor per level of a deep tree runs out of them.
class ScopedDescriptorLimit
{
public:
    explicit ScopedDescriptorLimit(unsigned long limit);
    ~ScopedDescriptorLimit();
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

    bool ok() const { return m_set; }

private:
    unsigned long m_previous = 0;
    bool m_set = false;
};

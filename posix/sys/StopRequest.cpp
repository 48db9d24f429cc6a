// One request per thread, kept in a thread-local slot that each Scope fills and restores.
#include "sys/StopRequest.h"

#include "RunStopped.h"

namespace posix {

namespace StopRequest {

namespace {

std::stop_token& slot() noexcept
{
    thread_local std::stop_token current;
    return current;
}

} // namespace

const std::stop_token& current() noexcept
{
    return slot();
}

void throwIfRequested()
{
    if (slot().stop_requested())
        throw RunStopped();
}

Scope::Scope(std::stop_token stop) noexcept : m_previous(std::move(slot()))
{
    slot() = std::move(stop);
}

Scope::~Scope()
{
    slot() = std::move(m_previous);
}

} // namespace StopRequest

} // namespace posix

// The bytes done of the entry being worked on, against its measured size.
#pragma once

#include <cstdint>

struct EntryProgress
{
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;

    friend bool operator==(const EntryProgress&, const EntryProgress&) = default;
};

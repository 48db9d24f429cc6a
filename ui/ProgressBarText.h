// The progress bar's text: which entry of how many is being worked on and, while an entry is
// copied, its bytes done against its measured size, as in "2/3  1.2 / 3.4 GiB". The numbers are
// written the same way in every locale.
#pragma once

#include "EntryProgress.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace ProgressBarText {

// Both sizes in the binary unit that suits the total (B, KiB, MiB, GiB, TiB, PiB, EiB), bytes as
// whole numbers and the larger units cut to one decimal, so that "done" never shows more than
// has been done: "512 / 1000 B", "1.2 / 3.4 GiB".
QString entryBytes(std::uint64_t bytesDone, std::uint64_t bytesTotal);

// "value/maximum", followed by two spaces and the entry's bytes when they are known.
QString forBar(int value, int maximum, const std::optional<EntryProgress>& bytes);

} // namespace ProgressBarText

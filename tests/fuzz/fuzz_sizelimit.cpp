// Fuzz target: ParseSizeLimit on any UTF-16 text never crashes, hangs or overflows, and agrees
// with the independent oracle in SizeTextOracle.h. A disagreement aborts with its description.
#include "FuzzText.h"
#include "SizeLimit.h"
#include "SizeTextOracle.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzzText(data, size);
    const SizeLimit parsed = ParseSizeLimit(text);
    const std::string disagreement = disagreementWithOracle(text, parsed);
    if (!disagreement.empty()) {
        std::fprintf(stderr, "ParseSizeLimit disagrees with the oracle: %s\n",
                     disagreement.c_str());
        std::abort();
    }
    // The same text reads the same way every time.
    if (!(ParseSizeLimit(text).decLimit == parsed.decLimit)) {
        std::fprintf(stderr, "ParseSizeLimit gave two different limits for one text\n");
        std::abort();
    }
    (void)parsed.decLimit.toString();
    return 0;
}

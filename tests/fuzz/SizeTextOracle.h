// An independent reading of the size text rule, for the fuzz target of ParseSizeLimit: which
// texts are valid, their multiplier and number, and their limit, worked out with exact big
// integers and no code shared with the rule itself.
//
// Choices it holds the rule to: a unit is one of the ASCII letters k, m, g, t in either case
// (not a look-alike whose lower case happens to be one, such as the Kelvin sign); a last
// character that is a digit of another script makes the text invalid; the number is the double
// nearest to the number text (0 without a digit, infinity when too large); with a unit the
// number enters as its nearest 15-significant-digit value (either neighbour on an exact tie)
// times the multiplier, exactly; without a unit the limit has the whole part of the double; a
// valid text whose number is infinite or whose limit reaches 2^96 bytes admits every folder.
#pragma once

#include "SizeLimit.h"

#include <QString>

#include <string>

// Empty when `parsed` (what ParseSizeLimit gave for `text`) agrees with the oracle; otherwise a
// description of the disagreement.
std::string disagreementWithOracle(const QString& text, const SizeLimit& parsed);

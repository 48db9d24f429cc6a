// Placeholder.
#include "SizeLimit.h"
SizeLimit ParseSizeLimit(const QString&) { return {}; }
bool ExactDecimal::admits(std::uint64_t) const { return false; }
QString ExactDecimal::toString() const { return {}; }
bool operator==(const ExactDecimal& a, const ExactDecimal& b) { return a.numerator == b.numerator && a.scale == b.scale && a.unbounded == b.unbounded; }

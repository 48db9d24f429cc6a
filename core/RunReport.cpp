// Placeholder.
#include "RunReport.h"

// Placeholder until the text streams land.
#include "PosixTextStream.h"

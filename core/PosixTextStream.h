// Placeholder header until the text streams land.
#pragma once

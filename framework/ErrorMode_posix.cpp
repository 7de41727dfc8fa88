#include "framework/TextException.h"

// POSIX has no process-wide critical-error mode to reset.
void PlatformResetErrorMode() {}

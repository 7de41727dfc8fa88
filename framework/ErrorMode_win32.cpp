#include "framework/TextException.h"

#include "framework/WindowsPlatform.h"

// Put the process back into the system's default error mode, so that the
// system reports critical errors itself.
void PlatformResetErrorMode() { SetErrorMode(0); }

#include "framework/SettingsLock.h"

#include "framework/WindowsPlatform.h"

namespace {

// A slim reader/writer lock is one pointer, initialised statically: nothing
// to create at load or to close at unload.
SRWLOCK g_settingsLock = SRWLOCK_INIT;

}  // namespace

CSettingsLock::CSettingsLock() { AcquireSRWLockExclusive(&g_settingsLock); }

CSettingsLock::~CSettingsLock() { ReleaseSRWLockExclusive(&g_settingsLock); }

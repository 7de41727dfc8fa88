#pragma once
// The lock around the process-wide trace settings and every append to the
// trace file (and around libwebp's one-time set-up on Windows), held for
// the life of one object.
//
// One file per platform: the lock is a statically initialised object of the
// operating system's own (a pthread mutex, an SRW lock), so it needs no
// set-up, no handle and no thread support from the language run-time, and
// leaves nothing behind when the module is unloaded.

class CSettingsLock {
public:
    CSettingsLock();
    ~CSettingsLock();
    CSettingsLock(const CSettingsLock&) = delete;
    CSettingsLock& operator=(const CSettingsLock&) = delete;
};

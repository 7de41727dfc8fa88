/*
 * Holds one process-wide mutex for each object's lifetime; it is not recursive, so a thread must
 * not nest two.
 */
#include <pthread.h>

#include "framework/SettingsLock.h"

namespace {

pthread_mutex_t g_settingsMutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

CSettingsLock::CSettingsLock() { pthread_mutex_lock(&g_settingsMutex); }

CSettingsLock::~CSettingsLock() { pthread_mutex_unlock(&g_settingsMutex); }

// The threading support the static run-time asks for, inside the DLL.
//
// With the posix thread model, libgcc's unwinder and emulated thread-local
// storage and libstdc++'s exception and static-initialisation support lock
// and keep per-thread data through the pthread interface. winpthread, which
// would answer it, creates an event and a duplicate of the calling thread's
// handle on the first pthread_once (the unwinder's, while the module is
// loaded), allocates every statically initialised mutex on first use, gives
// the static-initialisation guard two semaphores, and releases none of it
// when the module is unloaded: every load would cost the host four handles
// and some heap. The definitions here take its place in the DLL, so that no
// part of winpthread is linked in. They use only what needs neither a handle
// nor an allocation (one-time initialisation, slim locks, condition
// variables, fiber-local storage), and the module's unloading releases the
// fiber-local slots, the per-thread data behind them and the exception
// emergency pool.
//
// Emulated thread-local storage is answered here too: libgcc's version
// allocates a thread's variables on their first use (the exception
// machinery's per-thread globals, on the thread's first throw) and aborts
// the process when that allocation fails, which is exactly when a decode
// throws because memory has run out. Here a thread's variables live in one
// block, taken from a small static reserve when the heap has nothing left.
//
// Only the functions the run-time calls are defined: anything else it might
// come to need would pull winpthread's own definitions in beside these, and
// the link would fail on the duplicates rather than leak quietly.

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace __gnu_cxx {
// libstdc++: frees the emergency pool for exceptions thrown when memory is
// exhausted, allocated when the module starts.
void __freeres();
}  // namespace __gnu_cxx

namespace {

// A pthread_mutex_t is one pointer-sized word. Its static initialisers are
// negative (-1 normal, -2 error-checking, -3 recursive); here every value up
// to 0 means unlocked, 1 locked, 2 locked with threads possibly waiting. The
// run-time never locks one of its mutexes recursively.
constexpr intptr_t kLocked = 1;
constexpr intptr_t kContended = 2;

// Threads that wait for a mutex, or for another thread's initialisation of a
// static, sleep on this one condition; each release of a contended mutex
// and each finished initialisation wakes them all to look again. Waits are
// rare: the run-time holds its mutexes for a few instructions.
SRWLOCK g_parking = SRWLOCK_INIT;
CONDITION_VARIABLE g_wakeUp = CONDITION_VARIABLE_INIT;

volatile intptr_t* Word(intptr_t* m) { return m; }

bool TryTake(intptr_t* m, intptr_t to)
{
    const intptr_t seen = *Word(m);
    return seen <= 0 && __sync_bool_compare_and_swap(m, seen, to);
}

// Fiber-local storage stands in for pthread keys: its callback runs at
// thread exit, like a key's destructor, and for every thread's value when
// the slot is freed, which the module does when it is unloaded. The callback
// is stdcall and gets no key, so each slot has its own.
constexpr unsigned kKeys = 4;  // the run-time takes one
void (*g_destructors[kKeys])(void*);
DWORD g_slots[kKeys];
volatile LONG g_keysTaken = 0;

template <unsigned Key>
void WINAPI RunDestructor(void* value)
{
    if (value && g_destructors[Key]) g_destructors[Key](value);
}
const PFLS_CALLBACK_FUNCTION kDestructorCalls[kKeys] = {RunDestructor<0>, RunDestructor<1>, RunDestructor<2>, RunDestructor<3>};

BOOL CALLBACK RunOnce(PINIT_ONCE, PVOID function, PVOID*)
{
    reinterpret_cast<void (*)()>(function)();
    return TRUE;
}

// The byte layout of a static's guard, as the compiler's inline check reads
// it: byte 0 nonzero once the static is initialised.
struct Guard {
    volatile uint8_t done;
    uint8_t busy;
};

// --- emulated thread-local storage ----------------------------------------

// The compiler's descriptor of one thread-local variable (libgcc's
// __emutls_object): its size, alignment, the index this code gives it on
// first use (0 before), and its initial bytes (null: zeros).
struct EmutlsObject {
    uintptr_t size;
    uintptr_t align;
    volatile uintptr_t index;
    const void* initial;
};

// One thread's variables: a pointer per index, and room for them inline.
// The module has one (the exception globals, a few bytes); a variable that
// does not fit takes a block of its own.
constexpr unsigned kMaxVariables = 8;
constexpr size_t kInlineBytes = 128;
struct ThreadVariables {
    ThreadVariables* prev;
    ThreadVariables* next;
    DWORD thread;
    bool reserve;  // one of g_reserve, not a heap block
    size_t used;
    void* variable[kMaxVariables];
    void* ownBlock[kMaxVariables];  // for the variables that did not fit
    alignas(16) uint8_t inlineBytes[kInlineBytes];
};

// Every thread's block, so that unloading the module frees those of threads
// that outlive it, and so that a thread whose slot could not be set is
// still found.
SRWLOCK g_variablesLock = SRWLOCK_INIT;
ThreadVariables* g_allVariables = nullptr;
uintptr_t g_variableCount = 0;
INIT_ONCE g_slotOnce = INIT_ONCE_STATIC_INIT;
DWORD g_variablesSlot = TLS_OUT_OF_INDEXES;
constexpr unsigned kReserve = 16;
ThreadVariables g_reserve[kReserve];
bool g_reserveTaken[kReserve];

BOOL CALLBACK TakeSlot(PINIT_ONCE, PVOID, PVOID*)
{
    g_variablesSlot = ::TlsAlloc();
    return TRUE;
}

// Called with g_variablesLock held exclusively.
ThreadVariables* FindVariables(DWORD thread)
{
    for (ThreadVariables* v = g_allVariables; v; v = v->next)
        if (v->thread == thread) return v;
    return nullptr;
}

ThreadVariables* NewVariables()
{
    auto* v = static_cast<ThreadVariables*>(std::calloc(1, sizeof(ThreadVariables)));
    ::AcquireSRWLockExclusive(&g_variablesLock);
    if (!v) {
        for (unsigned i = 0; i < kReserve && !v; ++i) {
            if (g_reserveTaken[i]) continue;
            g_reserveTaken[i] = true;
            v = &g_reserve[i];
            std::memset(v, 0, sizeof *v);
            v->reserve = true;
        }
    }
    if (v) {
        v->thread = ::GetCurrentThreadId();
        v->next = g_allVariables;
        if (g_allVariables) g_allVariables->prev = v;
        g_allVariables = v;
    }
    ::ReleaseSRWLockExclusive(&g_variablesLock);
    return v;
}

// Called with g_variablesLock held exclusively.
void FreeVariables(ThreadVariables* v)
{
    if (v->prev) v->prev->next = v->next;
    else g_allVariables = v->next;
    if (v->next) v->next->prev = v->prev;
    for (void* block : v->ownBlock) std::free(block);
    if (v->reserve) g_reserveTaken[v - g_reserve] = false;
    else std::free(v);
}

void ThreadEnds()
{
    if (g_variablesSlot == TLS_OUT_OF_INDEXES) return;
    const DWORD error = ::GetLastError();
    auto* v = static_cast<ThreadVariables*>(::TlsGetValue(g_variablesSlot));
    ::AcquireSRWLockExclusive(&g_variablesLock);
    if (!v) v = FindVariables(::GetCurrentThreadId());
    if (v) FreeVariables(v);
    ::ReleaseSRWLockExclusive(&g_variablesLock);
    ::TlsSetValue(g_variablesSlot, nullptr);
    ::SetLastError(error);
}

void ModuleEnds()
{
    ::AcquireSRWLockExclusive(&g_variablesLock);
    while (g_allVariables) FreeVariables(g_allVariables);
    ::ReleaseSRWLockExclusive(&g_variablesLock);
    if (g_variablesSlot != TLS_OUT_OF_INDEXES) ::TlsFree(g_variablesSlot);
    g_variablesSlot = TLS_OUT_OF_INDEXES;
    g_slotOnce = INIT_ONCE_STATIC_INIT;
    g_variableCount = 0;
}

}  // namespace

extern "C" {

void* __emutls_get_address(EmutlsObject* object)
{
    uintptr_t index = __atomic_load_n(&object->index, __ATOMIC_ACQUIRE);
    if (index == 0) {
        ::AcquireSRWLockExclusive(&g_variablesLock);
        index = object->index;
        if (index == 0) __atomic_store_n(&object->index, index = ++g_variableCount, __ATOMIC_RELEASE);
        ::ReleaseSRWLockExclusive(&g_variablesLock);
    }
    // Without a slot or beyond what a block holds nothing can be done: the
    // way libgcc's version ends too.
    ::InitOnceExecuteOnce(&g_slotOnce, TakeSlot, nullptr, nullptr);
    if (g_variablesSlot == TLS_OUT_OF_INDEXES || index > kMaxVariables) std::abort();

    // Called while an exception is thrown: the thread's last error stays
    // what the code that threw left.
    const DWORD error = ::GetLastError();
    auto* v = static_cast<ThreadVariables*>(::TlsGetValue(g_variablesSlot));
    if (!v) {
        // A slot beyond the first 64 needs memory of its own per thread:
        // when it could not be set, the thread's block is found by its id.
        ::AcquireSRWLockExclusive(&g_variablesLock);
        v = FindVariables(::GetCurrentThreadId());
        ::ReleaseSRWLockExclusive(&g_variablesLock);
        if (!v) {
            v = NewVariables();
            if (!v) std::abort();  // the heap and the reserve both exhausted
            ::TlsSetValue(g_variablesSlot, v);
        }
    }
    void*& variable = v->variable[index - 1];
    if (!variable) {
        const size_t align = object->align > 1 ? size_t(object->align) : 1;
        const size_t at = (v->used + align - 1) & ~(align - 1);
        if (align <= alignof(ThreadVariables) && at + object->size <= kInlineBytes) {
            variable = v->inlineBytes + at;
            v->used = at + object->size;
        } else {
            void* block = std::malloc(object->size + align);
            if (!block) std::abort();
            v->ownBlock[index - 1] = block;
            variable = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(block) + align - 1) & ~uintptr_t(align - 1));
        }
        if (object->initial) std::memcpy(variable, object->initial, object->size);
        else std::memset(variable, 0, object->size);
    }
    ::SetLastError(error);
    return variable;
}

void __emutls_register_common(EmutlsObject* object, uintptr_t size, uintptr_t align, const void* initial)
{
    if (object->size < size) {
        object->size = size;
        object->initial = nullptr;
    }
    if (object->align < align) object->align = align;
    if (initial && size == object->size) object->initial = initial;
}

int pthread_once(long* once, void (*function)())
{
    static_assert(sizeof(long) == sizeof(INIT_ONCE), "pthread_once_t holds an INIT_ONCE");
    return ::InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once), RunOnce, reinterpret_cast<PVOID>(function), nullptr) ? 0
                                                                                                                       : EINVAL;
}

int pthread_mutex_init(intptr_t* m, const void* /*attributes*/)
{
    *m = 0;
    return 0;
}

int pthread_mutex_destroy(intptr_t* /*m*/) { return 0; }

int pthread_mutex_lock(intptr_t* m)
{
    if (TryTake(m, kLocked)) return 0;
    ::AcquireSRWLockExclusive(&g_parking);
    for (;;) {
        // Taken as contended: other threads may still be waiting behind us.
        if (TryTake(m, kContended)) break;
        const intptr_t seen = *Word(m);
        if (seen == kContended || (seen == kLocked && __sync_bool_compare_and_swap(m, kLocked, kContended)))
            ::SleepConditionVariableSRW(&g_wakeUp, &g_parking, INFINITE, 0);
    }
    ::ReleaseSRWLockExclusive(&g_parking);
    return 0;
}

int pthread_mutex_unlock(intptr_t* m)
{
    if (__sync_lock_test_and_set(m, 0) == kContended) {
        // A waiter has either not yet looked at the word (it will see it
        // free) or sleeps on the condition; passing through the lock makes
        // sure it is one or the other.
        ::AcquireSRWLockExclusive(&g_parking);
        ::ReleaseSRWLockExclusive(&g_parking);
        ::WakeAllConditionVariable(&g_wakeUp);
    }
    return 0;
}

int pthread_key_create(unsigned* key, void (*destructor)(void*))
{
    const LONG taken = ::InterlockedIncrement(&g_keysTaken);
    if (taken > LONG(kKeys)) {
        ::InterlockedDecrement(&g_keysTaken);
        return EAGAIN;
    }
    const unsigned k = unsigned(taken - 1);
    g_destructors[k] = destructor;
    g_slots[k] = ::FlsAlloc(kDestructorCalls[k]);
    if (g_slots[k] == FLS_OUT_OF_INDEXES) return EAGAIN;
    *key = k;
    return 0;
}

void* pthread_getspecific(unsigned key)
{
    // Called while an exception is thrown: the thread's last error stays
    // what the code that threw left.
    const DWORD error = ::GetLastError();
    void* value = ::FlsGetValue(g_slots[key]);
    ::SetLastError(error);
    return value;
}

int pthread_setspecific(unsigned key, const void* value)
{
    const DWORD error = ::GetLastError();
    const BOOL ok = ::FlsSetValue(g_slots[key], const_cast<void*>(value));
    ::SetLastError(error);
    return ok ? 0 : ENOMEM;
}

// Thread-safe initialisation of function-local statics.
int __cxa_guard_acquire(long long* raw)
{
    auto* guard = reinterpret_cast<Guard*>(raw);
    if (__atomic_load_n(&guard->done, __ATOMIC_ACQUIRE)) return 0;
    ::AcquireSRWLockExclusive(&g_parking);
    int mine = 0;
    for (;;) {
        if (guard->done) break;
        if (!guard->busy) {
            guard->busy = 1;
            mine = 1;
            break;
        }
        ::SleepConditionVariableSRW(&g_wakeUp, &g_parking, INFINITE, 0);
    }
    ::ReleaseSRWLockExclusive(&g_parking);
    return mine;
}

void __cxa_guard_release(long long* raw)
{
    auto* guard = reinterpret_cast<Guard*>(raw);
    ::AcquireSRWLockExclusive(&g_parking);
    guard->busy = 0;
    __atomic_store_n(&guard->done, 1, __ATOMIC_RELEASE);
    ::ReleaseSRWLockExclusive(&g_parking);
    ::WakeAllConditionVariable(&g_wakeUp);
}

void __cxa_guard_abort(long long* raw)
{
    auto* guard = reinterpret_cast<Guard*>(raw);
    ::AcquireSRWLockExclusive(&g_parking);
    guard->busy = 0;
    ::ReleaseSRWLockExclusive(&g_parking);
    ::WakeAllConditionVariable(&g_wakeUp);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID processEnds)
{
    if (reason == DLL_THREAD_DETACH) ThreadEnds();
    // Unloaded by FreeLibrary (not the process ending, when the system takes
    // everything back anyway): give back what the run-time kept.
    if (reason == DLL_PROCESS_DETACH && !processEnds) {
        const LONG taken = g_keysTaken;
        for (LONG k = 0; k < taken && k < LONG(kKeys); ++k)
            if (g_slots[k] != FLS_OUT_OF_INDEXES) ::FlsFree(g_slots[k]);
        g_keysTaken = 0;
        ModuleEnds();
        __gnu_cxx::__freeres();
    }
    return TRUE;
}

}  // extern "C"

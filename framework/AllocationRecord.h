#pragma once
// Failed allocations of the calling thread. A library that carries on past a
// block it could not get (libtiff's RGBA reader skips the strip, libpng an
// ancillary chunk) still returns success; a decode compares the count before
// and after, and fails with DERR_NO_MEMORY when it moved, since what it got
// may not be what the file holds.
//
// Where the image libraries are linked statically with the counting
// allocator (DIBDECODE_WRAP_ALLOCATOR: malloc, calloc and realloc of every
// object linked against the library are wrapped), every failed allocation
// counts. Against shared libraries only what reaches our code counts: our
// own allocations, libpng's (it allocates through our functions), libjpeg's
// out-of-memory errors and libtiff's error messages that say so.

#include <cstdint>

// Failed allocations on this thread since it started; it only grows.
uint32_t AllocationFailures();
void NoteAllocationFailure();
// True when the image libraries allocate through the counting allocator.
bool LibraryAllocationsCounted();

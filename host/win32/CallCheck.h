#pragma once
// Calls through a function pointer the way a host built by another compiler
// would, and reports what the callee did to the stack pointer. A mismatch of
// calling conventions is otherwise silent: a callee that pops its own
// arguments (stdcall) leaves the stack 4 bytes per argument higher than a
// cdecl caller expects, and the host fails later somewhere else.

#include <cstdint>

extern "C" {
// Pushes count 32-bit arguments right to left, calls fn, stores its 32-bit
// result and returns the stack pointer after the call minus the stack
// pointer before it: 0 for a cdecl callee.
int32_t CallMeasuringStack(const void* fn, const uint32_t* args, uint32_t count, uint32_t* result);
}

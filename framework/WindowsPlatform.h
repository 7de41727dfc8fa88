#pragma once
// <windows.h> for the library's Windows-only sources, the one place they
// take it from: without the rarely used parts (WIN32_LEAN_AND_MEAN) and
// without the min and max macros that would break std::min and std::max
// (NOMINMAX). Not a public header: the public ones never bring in
// <windows.h>.

#if !defined(_WIN32)
#error "framework/WindowsPlatform.h is for the Windows sources only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

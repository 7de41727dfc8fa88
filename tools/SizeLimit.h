#pragma once
// dibdecode's --max-size: reading its value, and telling the user what
// would decode an image the limit refused.

#include <cstdint>
#include <string>

class CTextException;

// The tool's limit unless --max-size sets another: the largest the library
// allows. The library and the host module keep their 8 MiB.
int64_t ToolDefaultSizeLimit();

// Digits with an optional K, M or G, which may be followed by B or iB (any
// case; powers of 1024 all): 64M, 64MB, 64MiB. False for anything else, for
// 0 and for values beyond 64 bits.
bool ParseByteSize(const char* text, int64_t& bytes);

// For an exception from the bitmap size limit at the tool's default: one
// line, without newline, giving the image's size and that no setting
// decodes it. Empty for any other exception, or when the user chose the
// limit.
std::string TooLargeHint(const CTextException& e);

#pragma once
// dibdecode's --max-size: reading its value, and telling the user what
// would decode an image the limit refused.

#include <cstdint>
#include <string>

class CTextException;

// Digits with an optional K, M or G (either case; powers of 1024). False for
// anything else, for 0 and for values beyond 64 bits.
bool ParseByteSize(const char* text, int64_t& bytes);

// For an exception from the bitmap size limit at its default: one line (with
// its newline) giving the image's size and the --max-size that decodes it.
// Empty for any other exception, or when the limit in force was raised.
std::string TooLargeHint(const CTextException& e);

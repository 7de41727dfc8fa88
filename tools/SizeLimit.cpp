/*
 * Reads a byte count typed by the user and words a hint when the tool's default limit refuses an
 * image; the two functions share only that default.
 */
#include "tools/SizeLimit.h"

#include <cctype>
#include <cstdio>

#include "bitmap/BitmapBase.h"
#include "framework/TextException.h"

int64_t ToolDefaultSizeLimit() { return kBitmapSizeLimitMax; }

bool ParseByteSize(const char* text, int64_t& bytes)
{
    // Requiring a digit first refuses an empty text, a sign and leading blanks.
    if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return false;
    uint64_t value = 0;
    const char* p = text;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // The largest value let through still has room for ten times itself plus a digit of 9
        // within INT64_MAX.
        if (value > (uint64_t(INT64_MAX) - 9) / 10) return false;
        value = value * 10 + uint64_t(*p - '0');
    }
    int shift = 0;
    switch (std::tolower(static_cast<unsigned char>(*p))) {
    case '\0': break;
    case 'k': shift = 10; ++p; break;
    case 'm': shift = 20; ++p; break;
    case 'g': shift = 30; ++p; break;
    default: return false;
    }
    if (shift) {
        // p[1] is read only when p[0] is 'i', so never past the terminator.
        if (std::tolower(static_cast<unsigned char>(p[0])) == 'i' && std::tolower(static_cast<unsigned char>(p[1])) == 'b')
            p += 2;
        else if (std::tolower(static_cast<unsigned char>(p[0])) == 'b')
            ++p;
    }
    // Testing against the shifted-down maximum keeps the shift from overflowing; 64M gives 64 <<
    // 20 = 67108864.
    if (*p || value == 0 || value > (uint64_t(INT64_MAX) >> shift)) return false;
    bytes = int64_t(value << shift);
    return true;
}

std::string TooLargeHint(const CTextException& e)
{
    const auto* size = dynamic_cast<const CBitmapSizeException*>(&e);
    if (!size || size->Limit() != ToolDefaultSizeLimit() || size->PackedSize() < 0) return {};
    char line[kLineBufferSize];
    std::snprintf(line, sizeof line,
                  "the image is %d x %d pixels at %u bits, %lld bytes as a bitmap: more than --max-size allows (1G)",
                  int(size->Width()), int(size->Height()), unsigned(size->Depth()),
                  static_cast<long long>(size->PackedSize()));
    return line;
}

/*
 * Reads a byte count for --max-size and words the hint shown when the size limit refused an image.
 * ParseByteSize works in unsigned 64-bit arithmetic and checks before each multiplication or
 * shift, so the result fits int64_t. TooLargeHint recognises the size exception by its dynamic
 * type and returns an empty string for others.
 */
#include "tools/SizeLimit.h"

#include <cctype>
#include <cstdio>

#include "bitmap/BitmapBase.h"
#include "framework/TextException.h"

bool ParseByteSize(const char* text, int64_t& bytes)
{
    if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return false;
    uint64_t value = 0;
    const char* p = text;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Leaves room for one more digit, even a 9, without passing INT64_MAX.
        if (value > (uint64_t(INT64_MAX) - 9) / 10) return false;
        value = value * 10 + uint64_t(*p - '0');
    }
    int shift = 0;
    switch (*p) {
    case '\0': break;
    case 'k': case 'K': shift = 10; ++p; break;
    case 'm': case 'M': shift = 20; ++p; break;
    case 'g': case 'G': shift = 30; ++p; break;
    default: return false;
    }
    // Text after the suffix is refused, so 8M gives 8 << 20 = 8388608 but 8MB fails.
    if (*p || value == 0 || value > (uint64_t(INT64_MAX) >> shift)) return false;
    bytes = int64_t(value << shift);
    return true;
}

std::string TooLargeHint(const CTextException& e)
{
    const auto* size = dynamic_cast<const CBitmapSizeException*>(&e);
    if (!size || size->Limit() != kBitmapSizeLimit || size->PackedSize() < 0) return {};
    char line[kLineBufferSize];
    const int64_t bytes = size->PackedSize();
    if (bytes > kBitmapSizeLimitMax) {
        std::snprintf(line, sizeof line,
                      "dibdecode: the image is %d x %d pixels at %u bits, %lld bytes as a bitmap: more than "
                      "--max-size allows (1G)\n",
                      int(size->Width()), int(size->Height()), unsigned(size->Depth()), static_cast<long long>(bytes));
    } else {
        // Rounded up to whole MiB, since rounding down would suggest a limit still too small:
        // 8388609 bytes gives 9, not 8.
        const int64_t mib = (bytes + (int64_t(1) << 20) - 1) >> 20;
        std::snprintf(line, sizeof line,
                      "dibdecode: the image is %d x %d pixels at %u bits, %lld bytes as a bitmap; "
                      "--max-size %lldM decodes it\n",
                      int(size->Width()), int(size->Height()), unsigned(size->Depth()), static_cast<long long>(bytes),
                      static_cast<long long>(mib));
    }
    return line;
}

#include <cstdlib>
#include <cstring>
#include <new>

#include "bitmap/BitmapBase.h"
#include "bitmap/DibSection.h"
#include "framework/ByteOrder.h"

namespace {

// What the opaque handle points to. The pixels live in a block of their own,
// exactly as large as the rows need, so that a write past the last row is
// caught by the memory checkers instead of landing in the record.
struct PosixDibSection {
    DibSectionInfo info;
};

}  // namespace

DibSectionHandle CreateDibSection(const uint8_t* header, uint8_t** pixels)
{
    if (pixels) *pixels = nullptr;
    if (!header || !pixels) return nullptr;
    const int32_t width = int32_t(GetLe32(header + 4));
    const int32_t height = int32_t(GetLe32(header + 8));
    const uint16_t depth = GetLe16(header + 14);
    // Only what CBitmapBase creates: bottom-up, a depth it knows, a size it
    // accepts under the limit in force. A top-down (negative) height is
    // refused rather than guessed at.
    switch (depth) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return nullptr;
    }
    const int64_t limit = BitmapSizeLimit();
    if (width < 0 || height < 0 || CBitmapBase::StrideFor(width, depth) > limit ||
        CBitmapBase::PackedSize(width, height, depth) > limit)
        return nullptr;

    auto* section = new (std::nothrow) PosixDibSection;
    if (!section) return nullptr;
    const int64_t bytes = CBitmapBase::PixelBytes(width, height, depth);
    // Not cleared: every decoder writes every pixel of the rows it creates
    // (the run-length ones clear what their data leaves out), so clearing
    // would be a second pass over the whole image; from a heap that keeps
    // freed blocks, calloc does clear them. Only the bytes that pad a row to
    // its stride, which no decoder writes, are cleared here, so that nothing
    // handed to the host is undefined.
    section->info.pixels = static_cast<uint8_t*>(std::malloc(bytes > 0 ? size_t(bytes) : 1));
    if (!section->info.pixels) {
        delete section;
        return nullptr;
    }
    const int64_t stride = CBitmapBase::StrideFor(width, depth);
    const int64_t used = (int64_t(width) * depth + 7) / 8;
    if (used < stride)
        for (int32_t y = 0; y < height; ++y) std::memset(section->info.pixels + y * stride + used, 0, size_t(stride - used));
    section->info.width = width;
    section->info.height = height;
    section->info.depth = depth;
    section->info.stride = int32_t(stride);
    *pixels = section->info.pixels;
    return section;
}

void DeleteDibSection(DibSectionHandle handle)
{
    auto* section = static_cast<PosixDibSection*>(handle);
    if (!section) return;
    std::free(section->info.pixels);
    delete section;
}

bool DescribeDibSection(DibSectionHandle handle, DibSectionInfo* info)
{
    const auto* section = static_cast<const PosixDibSection*>(handle);
    if (!section || !info) return false;
    *info = section->info;
    return true;
}

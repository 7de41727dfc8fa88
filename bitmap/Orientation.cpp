#include "bitmap/Orientation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "bitmap/BitmapBase.h"
#include "framework/TextException.h"

namespace {

template <size_t N>
struct Pixel {
    uint8_t b[N];
};

// Reverses the pixel order of every row.
template <size_t N>
void FlipX(uint8_t** rows, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Pixel<N>*>(rows[y]);
        std::reverse(row, row + width);
    }
}

// Exchanges rows y and height - 1 - y.
void FlipY(uint8_t** rows, size_t rowBytes, int32_t height)
{
    for (int32_t y = 0, z = height - 1; y < z; ++y, --z) std::swap_ranges(rows[y], rows[y] + rowBytes, rows[z]);
}

// Destination row r, pixel c comes from source pixel (x, y) with
// x = r or width - 1 - r and y = c or height - 1 - c. Sixteen destination
// rows are written together, so that each source row is read 16 pixels (a
// cache line at 4 bytes) at a time instead of one.
template <size_t N>
void Turn(const uint8_t* source, int32_t width, int32_t height, uint8_t** rows, bool mirrorX, bool mirrorY)
{
    constexpr int32_t kBlock = 16;
    const size_t sourceRow = size_t(width) * N;
    for (int32_t r0 = 0; r0 < width; r0 += kBlock) {
        const int32_t n = std::min(kBlock, width - r0);
        uint8_t* out[kBlock];
        size_t at[kBlock];
        for (int32_t k = 0; k < n; ++k) {
            out[k] = rows[r0 + k];
            at[k] = size_t(mirrorX ? width - 1 - (r0 + k) : r0 + k) * N;
        }
        for (int32_t c = 0; c < height; ++c) {
            const uint8_t* in = source + size_t(mirrorY ? height - 1 - c : c) * sourceRow;
            for (int32_t k = 0; k < n; ++k) std::memcpy(out[k] + size_t(c) * N, in + at[k], N);
        }
    }
}

}  // namespace

void ApplyOrientation(CBitmapBase* bitmap, int32_t orientation)
{
    if (!bitmap || orientation <= ORIENT_NONE || orientation > ORIENT_TURN_CCW) return;
    const uint16_t depth = bitmap->Depth();
    if (depth != 8 && depth != 32) return;
    const int32_t width = bitmap->Width(), height = bitmap->Height();
    if (width <= 0 || height <= 0) return;
    const size_t bytes = depth / 8;
    const size_t rowBytes = size_t(width) * bytes;
    uint8_t** rows = bitmap->RowTable();

    switch (orientation) {
    case ORIENT_FLIP_X:
    case ORIENT_TURN_180:
        if (bytes == 4) FlipX<4>(rows, width, height); else FlipX<1>(rows, width, height);
        if (orientation == ORIENT_TURN_180) FlipY(rows, rowBytes, height);
        return;
    case ORIENT_FLIP_Y:
        FlipY(rows, rowBytes, height);
        return;
    default:
        break;
    }

    // A turn exchanges width and height, so the rows cannot stay where they
    // are: copy the image out, re-create the bitmap, and write it back turned.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[rowBytes * size_t(height)]);
    if (!copy) RaiseError(DERR_NO_MEMORY, "Out of memory turning the bitmap.");
    for (int32_t y = 0; y < height; ++y) std::memcpy(copy.get() + size_t(y) * rowBytes, rows[y], rowBytes);
    uint8_t palette[256 * 4];
    if (depth == 8) std::memcpy(palette, bitmap->Palette(), sizeof palette);

    bitmap->Create(height, width, depth, bitmap->AlphaFlag());
    if (depth == 8) bitmap->SetPalette(palette);
    const bool mirrorX = orientation == ORIENT_TRANSVERSE || orientation == ORIENT_TURN_CCW;
    const bool mirrorY = orientation == ORIENT_TRANSVERSE || orientation == ORIENT_TURN_CW;
    if (bytes == 4)
        Turn<4>(copy.get(), width, height, bitmap->RowTable(), mirrorX, mirrorY);
    else
        Turn<1>(copy.get(), width, height, bitmap->RowTable(), mirrorX, mirrorY);
}

#pragma once
// The bitmap a caller hands to a decode when it wants only what the picture
// would be (width, height, depth, alpha flag) and not its pixels.
//
// Every decoder creates its bitmap once it has read the header and before
// it reads any pixel data; this one records what it was asked for and ends
// the decode there, so that no pixel buffer is allocated and no size limit
// applies. Nothing in a decoder knows about it. Use it through
// CImageDecoder::ReadHeaderFile or ReadHeaderSource, which catch the stop.
//
// The alpha flag is the one the decoder asks for at creation: what the
// header declares. A decoder that decided alpha only from the pixels would
// give its header's answer here.

#include <cstdint>

#include "bitmap/BitmapBase.h"

class CHeaderBitmap : public CBitmapBase {
public:
    CHeaderBitmap() = default;
    ~CHeaderBitmap() override;

    int32_t MemoryUsed() const override { return 0; }
    int32_t RowStride() const override { return int32_t(StrideFor(m_width, m_depth)); }

    // True once a decoder has created the bitmap.
    bool Recorded() const { return m_recorded; }
    // Gives width and height as shown for a picture that a turn of 90
    // degrees (orientation 5 to 8) would show on its side; the first call
    // after a recording counts, so that an enclosing decoder does not undo
    // what the one that read the picture said.
    void NoteOrientation(int32_t orientation);

    // What ends the decode; never reaches a caller of ReadHeader*.
    class CStop : public CTextException {
    public:
        CStop() : CTextException(DERR_OK, "Header read.\n") {}
    };

protected:
    void AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha) override;
    void FreeStorage() override {}
    void BuildRowTable() override {}

private:
    bool m_recorded = false;
    bool m_turnNoted = false;
};

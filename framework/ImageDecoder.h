#pragma once
// Base of every decoder, and the decode-from-file pipeline.

#include <cstddef>
#include <cstdint>

class CByteSource;
class CBitmapBase;

class CImageDecoder {
public:
    CImageDecoder();
    CImageDecoder(const CImageDecoder&) = delete;
    CImageDecoder& operator=(const CImageDecoder&) = delete;
    // Frees the process-wide trace file name: tracing stops once any decoder
    // has been destroyed, until a name is set again.
    virtual ~CImageDecoder();

    // Maps the file at path, decodes it into bitmap and unmaps it again.
    // requestedDepth: 0 (the decoder chooses 8 or 32), 8 or 32.
    virtual void DecodeFile(const char* path, CBitmapBase* bitmap, int32_t requestedDepth);
    // Decodes an open source whose cursor stands at the first byte.
    virtual void DecodeSource(CByteSource* source, CBitmapBase* bitmap, int32_t requestedDepth);

    // Off unless set: pixels come out as the file stores them (what the host
    // module gets). When on, the bitmap is turned or flipped after decoding
    // into the orientation the file asks to be shown in (a JPEG's EXIF
    // Orientation, a TIFF's Orientation tag), so that row 0 is the top as
    // displayed; width and height are then those of the turned image.
    void SetAutoOrient(bool on) { m_autoOrient = on; }
    bool AutoOrient() const { return m_autoOrient; }

protected:
    virtual void DoDecode();

    // Refuses with DERR_UNSUPPORTED a requested depth other than 0, 8 or 32.
    // Every entry point calls it first, before it traces or detects anything.
    static void CheckRequestedDepth(int32_t requestedDepth);

    // A requested depth of 0 becomes 8 for sources of at most 8 bits per
    // pixel and 32 otherwise; any other request stays as it is.
    int32_t ChooseTargetBpp(int32_t sourceBpp);

    // The one heap block a DoDecode may hold; the pipeline frees it after
    // every DoDecode, however it ends. Returns null when out of memory.
    void* AllocScratch(size_t bytes);

    CByteSource* m_source;
    CBitmapBase* m_bitmap;
    void* m_scratch;
    int32_t m_requestedDepth;
    int32_t m_decoding;
    // What DoDecode found the bitmap still needs to be shown upright (an
    // orientation value 1 to 8, see bitmap/Orientation.h); 1 on entry.
    // Applied after DoDecode when auto-orientation is on.
    int32_t m_orientation;

private:
    void FreeScratch();

    bool m_autoOrient;
};

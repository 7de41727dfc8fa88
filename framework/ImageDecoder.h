#pragma once
// Base of every decoder, and the decode-from-file pipeline.

#include <cstddef>
#include <cstdint>

class CByteSource;
class CBitmapBase;
class CHeaderBitmap;
class CShrinkBitmap;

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
    // What DecodeFile and DecodeSource would give, with every setting as it
    // is, read as far as the decoder reads before it creates the bitmap:
    // no pixel data is read and no pixel buffer allocated, so the size limit
    // does not apply (a box's pixel caps still do). A PICT is walked through
    // its opcodes without being drawn. header holds width, height, depth and
    // alpha flag afterwards, and no pixels. Failures raise as a decode does.
    void ReadHeaderFile(const char* path, CHeaderBitmap* header, int32_t requestedDepth);
    void ReadHeaderSource(CByteSource* source, CHeaderBitmap* header, int32_t requestedDepth);

    // Off unless set: pixels come out as the file stores them (what the host
    // module gets). When on, the bitmap is turned or flipped after decoding
    // into the orientation the file asks to be shown in (a JPEG's EXIF
    // Orientation), so that row 0 is the top as displayed; width and height
    // are then those of the turned image. A TIFF's Orientation tag is part of
    // its picture: every TIFF decode is turned as it asks, so this adds
    // nothing there.
    void SetAutoOrient(bool on) { m_autoOrient = on; }
    bool AutoOrient() const { return m_autoOrient; }

    // Off unless set (0 x 0; the host module never sets it): the decode
    // delivers the largest picture that fits width x height with the image's
    // aspect, never enlarged: the side that limits the fit gets the box's
    // size, the other the image's scaled alike, rounded to nearest (halves
    // up) and at least 1. A picture
    // that is reduced comes out at 32 bits whatever the depth asked for, made
    // by area-averaging; one that fits is decoded as without the box. With
    // auto-orientation the box is for the picture as shown. Formats that can
    // deliver rows one by one (PNG, JPEG, TIFF; JPEG at a fraction of its
    // size) are reduced as they decode, so the full-size picture never exists
    // and the size limit applies to the reduced one; the others are decoded whole,
    // under the size limit, and reduced after. Either side 0 or less turns
    // it off.
    void SetMaxSize(int32_t width, int32_t height);
    int32_t MaxWidth() const { return m_maxWidth; }
    int32_t MaxHeight() const { return m_maxHeight; }
    // Off unless set; only with SetMaxSize: the picture fills the box in
    // place of fitting it (scaled so that it covers the box, never
    // enlarged) and the side that overflows is cut to the box about its
    // centre.
    void SetCrop(bool on) { m_crop = on; }
    bool Crop() const { return m_crop; }
    // Off unless set: pixels come out as the file stores them (what the host
    // module gets). When on, the decoded bitmap (its 32-bit pixels, or the
    // palette of an 8-bit one) is converted to sRGB from the colour space
    // the file declares: an embedded ICC profile (JPEG, PNG, TIFF, BMP; CMYK
    // JPEG data through its CMYK profile), or PNG's gAMA and cHRM chunks.
    // A profile that is malformed, unsupported or unfit for the image leaves
    // the pixels as stored and writes a trace line; it never fails a decode.
    void SetColourManagement(bool on) { m_colourManagement = on; }
    bool ColourManagement() const { return m_colourManagement; }

    // The page (image directory) to decode: 0, the first, unless set; the
    // host module never sets it. Only TIFF files have more than one page.
    // A decode of a page the file does not have fails with DERR_UNSUPPORTED
    // ("No page N: ..."), as any other request the file cannot meet.
    void SetPage(int32_t page) { m_page = page; }
    int32_t Page() const { return m_page; }
    // The number of pages of the file last decoded, known once its format
    // has been read (also when the page asked for is not there): 1 for a
    // file of a format without pages, 0 before any decode and when the
    // decode failed before it got that far.
    int32_t PageCount() const { return m_pageCount; }

    // None unless set (the host module never sets one): a file's faults that
    // a decode goes past take the library's own way, which for JPEG is its
    // first warning of each decode written to standard error and the rest
    // only counted. When set, those JPEG warnings come here instead, one line
    // of text each without a newline, on the thread that runs the decode; a
    // CAutoDetectDecoder hands it to the decoder it picks, and to the JPEG
    // decoder that draws a PICT's JPEG records. The handler must return
    // normally (it is called from inside the library) and may not start a
    // decode on this decoder. Setting belongs to one decoder: decoders on
    // other threads keep their own.
    using WarningHandler = void (*)(void* context, const char* text);
    void SetWarningHandler(WarningHandler handler, void* context)
    {
        m_warningHandler = handler;
        m_warningContext = context;
    }
    WarningHandler GetWarningHandler() const { return m_warningHandler; }
    void* GetWarningContext() const { return m_warningContext; }

    // What DoDecode found of the image's colour space, when colour
    // management is on; the pipeline converts the bitmap from it after
    // DoDecode and then clears it.
    struct ColourFound {
        // The rows hold ink bytes C, M, Y, K for the conversion to make RGB
        // (stored plainly, or inverted as behind an Adobe segment).
        enum class Inks : uint8_t { None, Plain, Inverted };
        // An ICC profile (a malloc'd block owned here), or null.
        uint8_t* profile = nullptr;
        size_t profileSize = 0;
        // PNG's colour chunks: gAMA x 100000 (0 for none); cHRM white,
        // red, green and blue x and y x 100000; an sRGB chunk.
        uint32_t gamma = 0;
        bool haveChromaticities = false;
        uint32_t chromaticities[8] = {};
        bool srgb = false;
        // The bitmap holds grey (blue = green = red, or a grey palette).
        bool grey = false;
        Inks inks = Inks::None;
    };

protected:
    // For the decoders of formats with pages: DoDecode calls
    // SelectPage(count) once it knows the count, before it reads the page;
    // it records the count and refuses a page outside it. Every other
    // decoder has page 0 only, which the pipeline checks before DoDecode.
    enum class Pages : uint8_t { One, Many };
    explicit CImageDecoder(Pages pages);
    void SelectPage(int32_t count);
    // Sets the count a decode found, where a forwarding decoder learns it.
    void SetPageCount(int32_t count) { m_pageCount = count; }

    // Hands a malloc'd profile block to m_colour (freeing any earlier one).
    void KeepColourProfile(uint8_t* block, size_t size);
    // Keeps a copy of a profile the library owns. False when there is none
    // or no memory for the copy; the latter counts as a failed allocation,
    // so that the decode, which would show colours not the file's, fails
    // once it is through.
    bool CopyColourProfile(const void* profile, size_t size);
    ColourFound m_colour;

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

    // For decoders that write every row once, in any order, reach it only
    // through Row(y), never through the bitmap's row table, and report each
    // through RowsWritten: called before Create, it lets a size-bounded
    // decode keep only a band of bandRows rows (row y in slot y mod
    // bandRows, so at most bandRows rows may be written before they are
    // reported) and nothing for each source row, whatever the image's
    // height. Nothing happens without a size bound.
    void StreamBand(int32_t bandRows);
    // Row y of the bitmap being decoded (its slot in the band when
    // streamed).
    uint8_t* Row(int32_t y) const;
    void RowsWritten(int32_t first, int32_t count)
    {
        if (m_shrink) ReportRows(first, count);
    }
    // The box a size-bounded decode's stored picture must fit (sides
    // exchanged when the picture will be turned); false without a bound.
    bool StoredBox(int32_t* width, int32_t* height) const;
    // The size a size-bounded decode reduces a width x height picture to,
    // before a crop cuts it (so that a decoder that reduces first can stay
    // at least twice as large); false without a bound.
    bool ReducedSize(int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight) const;
    // For a decoder that creates its bitmap already reduced, at numerator /
    // denominator of the image's size (each side rounded up): the image's
    // full size, from which the output is fitted, and the scale, by which
    // its pixels are placed.
    void SetFullSize(int32_t width, int32_t height, int32_t numerator, int32_t denominator);

    CByteSource* m_source;
    CBitmapBase* m_bitmap;
    void* m_scratch;
    int32_t m_requestedDepth;
    int32_t m_decoding;
    // What DoDecode found the bitmap still needs to be shown upright (an
    // orientation value 1 to 8, see bitmap/Orientation.h); 1 on entry.
    // Applied after DoDecode. A decoder sets it when auto-orientation is on,
    // or always where the format makes the orientation part of the picture
    // (TIFF).
    int32_t m_orientation;

private:
    void FreeScratch();
    void ReportRows(int32_t first, int32_t count);
    void ClearColourFound();

    bool m_autoOrient;
    bool m_colourManagement;
    bool m_crop;
    Pages m_pages;
    int32_t m_page;
    int32_t m_pageCount;
    int32_t m_maxWidth;
    int32_t m_maxHeight;
    // The stand-in bitmap of a size-bounded decode, while it runs.
    CShrinkBitmap* m_shrink;
    WarningHandler m_warningHandler;
    void* m_warningContext;
};

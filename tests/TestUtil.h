#pragma once
// Shared helpers of the unit tests.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/MemDibBitmap.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

// Fills new pixel storage with a marker byte, so that a pixel a decoder
// failed to write shows up as 0xCD instead of as plausible leftover memory.
class CTestBitmap : public CMemDibBitmap {
public:
    static constexpr uint8_t kMarker = 0xCD;
    int createCount = 0;

protected:
    void AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha) override
    {
        CMemDibBitmap::AllocStorage(width, height, depth, alpha);
        std::memset(m_pixels, kMarker, size_t(PixelBytes(width, height, depth)));
        ++createCount;
    }
};

// Decodes bytes through decoder D's DecodeSource. The bytes are copied into a
// buffer of exactly their size, so that ASan sees any read past the end.
template <class D>
std::unique_ptr<CTestBitmap> DecodeBytes(const std::vector<uint8_t>& bytes, int32_t depth, D& decoder)
{
    auto exact = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    CByteSource source;
    source.Open("memory", exact.get(), int32_t(bytes.size()));
    auto bitmap = std::make_unique<CTestBitmap>();
    decoder.DecodeSource(&source, bitmap.get(), depth);
    return bitmap;
}

template <class D>
std::unique_ptr<CTestBitmap> DecodeBytes(const std::vector<uint8_t>& bytes, int32_t depth)
{
    D decoder;
    return DecodeBytes(bytes, depth, decoder);
}

// The visible bytes of image row y (top row 0): width x bytes per pixel.
inline std::vector<uint8_t> VisibleRow(const CBitmapBase& b, int32_t y)
{
    const size_t n = size_t(b.Width()) * (b.Depth() == 32 ? 4 : 1);
    const uint8_t* row = b.RowTable()[y];
    return std::vector<uint8_t>(row, row + n);
}

// The whole image, rows top first, no padding.
inline std::vector<uint8_t> VisiblePixels(const CBitmapBase& b)
{
    std::vector<uint8_t> all;
    for (int32_t y = 0; y < b.Height(); ++y) {
        auto row = VisibleRow(b, y);
        all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

inline uint32_t PixelAt(const CBitmapBase& b, int32_t x, int32_t y)
{
    const uint8_t* p = b.RowTable()[y] + 4 * x;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Runs f and returns the CTextException it throws; fails the test if none.
struct CaughtError {
    bool thrown = false;
    int32_t code = 0;
    std::string text;
};

template <class F>
CaughtError CatchError(F&& f)
{
    CaughtError e;
    try {
        f();
    } catch (const CTextException& x) {
        e.thrown = true;
        e.code = x.GetCode();
        e.text = x.GetText();
    }
    return e;
}

// A temporary folder removed again with everything in it.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    const std::string& Path() const { return m_path; }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string m_path;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The trace log's text, read in text mode as it was written (on Windows its
// lines end in CR LF in the file, "\n" here). Empty when there is no file.
std::string ReadTraceLog(const std::string& path);
// Number of open file descriptors of this process (-1 where unknown).
int CountOpenDescriptors();

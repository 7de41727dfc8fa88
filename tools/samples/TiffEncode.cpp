/*
 * Writes TIFF files into memory through libtiff and draws test pictures. EncodeTiff() opens
 * libtiff on a MemoryFile whose callbacks stand in for a disk file; WritePage() sets one page's
 * tags, then feeds its pixels as tiles or strips. TakeRow() and CopyBits() cut packed rows down to
 * a tile or a single plane. A page that fails leaves the caller an empty vector, not a partial
 * file. The scene and row-flipping functions stand apart from the encoder and only compute pixel
 * buffers.
 */
#include "tools/samples/TiffEncode.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// position may lie past the end of bytes after a seek: a read there returns 0, and a write fills
// the gap with zeros.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

MemoryFile* AsFile(thandle_t h) { return reinterpret_cast<MemoryFile*>(h); }

tmsize_t FileRead(thandle_t h, void* buffer, tmsize_t count)
{
    MemoryFile* f = AsFile(h);
    if (count <= 0 || f->position >= f->bytes.size()) return 0;
    const size_t n = std::min<size_t>(size_t(count), f->bytes.size() - size_t(f->position));
    std::memcpy(buffer, f->bytes.data() + f->position, n);
    f->position += n;
    return tmsize_t(n);
}

// Overwrites in place and grows the file only past its end, because libtiff goes back to patch
// offsets it wrote earlier. With 10 bytes and position 8, a write of 4 replaces two bytes and
// appends two.
tmsize_t FileWrite(thandle_t h, void* buffer, tmsize_t count)
{
    MemoryFile* f = AsFile(h);
    if (count <= 0) return 0;
    const size_t end = size_t(f->position) + size_t(count);
    if (end > f->bytes.size()) f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->position, buffer, size_t(count));
    f->position = end;
    return count;
}

toff_t FileSeek(thandle_t h, toff_t offset, int whence)
{
    MemoryFile* f = AsFile(h);
    // toff_t is unsigned, so a negative offset arrives as a huge value and the addition wraps
    // round to the earlier position.
    if (whence == SEEK_CUR)
        f->position += offset;
    else if (whence == SEEK_END)
        f->position = f->bytes.size() + offset;
    else
        f->position = offset;
    return f->position;
}

// Nothing to release: EncodeTiff() owns the bytes and still needs them after the close.
int FileClose(thandle_t) { return 0; }
toff_t FileSize(thandle_t h) { return AsFile(h)->bytes.size(); }
// 0 means no mapping, which makes libtiff go through FileRead() instead.
int FileMap(thandle_t, void**, toff_t*) { return 0; }
void FileUnmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Copies bits bits from bit offset from of src to bit offset to of dst,
// both counted from the top bit of the first byte (the order of packed
// samples).
void CopyBits(const uint8_t* src, size_t from, uint8_t* dst, size_t to, size_t bits)
{
    for (size_t i = 0; i < bits; ++i, ++from, ++to) {
        const int bit = src[from >> 3] >> (7 - (from & 7)) & 1;
        const uint8_t mask = uint8_t(0x80 >> (to & 7));
        // Clears as well as sets, so old contents of dst don't show through; bits outside the
        // range, such as row padding, keep their value.
        dst[to >> 3] = uint8_t(bit ? dst[to >> 3] | mask : dst[to >> 3] & ~mask);
    }
}

// Samples x0 to x0 + count - 1 of the given row (sample -1: every sample of
// each pixel; otherwise that one only), packed into one row that starts on a
// byte, at the given offset in out.
void TakeRow(const TiffImage& p, uint32_t y, uint32_t x0, uint32_t count, int sample, uint8_t* out)
{
    const size_t bits = p.bitsPerSample, spp = p.samplesPerPixel;
    const uint8_t* row = &p.rows[y * p.ScanlineBytes()];
    if (sample < 0) {
        CopyBits(row, x0 * spp * bits, out, 0, count * spp * bits);
        return;
    }
    // For 8-bit RGB, sample 1 and x0 = 2 start at bit (2 * 3 + 1) * 8 = 56, the green of the third
    // pixel.
    for (uint32_t i = 0; i < count; ++i) CopyBits(row, ((x0 + i) * spp + size_t(sample)) * bits, out, i * bits, bits);
}

// Tag order matters: compression comes before the predictor and JPEG tags, which libtiff knows
// only once their codec is chosen, and the sample count and depth come before the extra samples
// and colour map that depend on them. False means that a buffer doesn't fit the page's sizes or
// that libtiff failed to write.
bool WritePage(TIFF* tif, const TiffImage& p)
{
    const bool jpeg = p.compression == COMPRESSION_JPEG;
    // The caller's rows stay RGB while the file stores YCbCr; JPEGCOLORMODE_RGB below makes
    // libtiff convert.
    const bool ycbcr = jpeg && p.jpegYCbCr && p.photometric == PHOTOMETRIC_RGB;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ycbcr ? uint16_t(PHOTOMETRIC_YCBCR) : p.photometric);
    if (p.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
    if (!p.extraSamples.empty()) {
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(p.extraSamples.size()), p.extraSamples.data());
    } else if (p.extraSample >= 0) {
        const uint16_t extra[1] = {uint16_t(p.extraSample)};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (p.fillOrder != 1) TIFFSetField(tif, TIFFTAG_FILLORDER, p.fillOrder);
    if (p.sampleMax > p.sampleMin) {
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, p.sampleMin);
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, p.sampleMax);
    }
    if (!p.colormap.empty()) {
        // The map holds all reds, then all greens, then all blues: at 4 bits 16 each, 48 in all.
        // libtiff reads n values from each pointer, so a shorter map must not get through.
        const size_t n = size_t(1) << p.bitsPerSample;
        if (p.colormap.size() != 3 * n) return false;
        TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n, p.colormap.data() + 2 * n);
    }
    if (jpeg) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, p.jpegQuality);
        if (ycbcr) {
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    }
    if (!p.iccProfile.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(p.iccProfile.size()), p.iccProfile.data());
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0);

    const size_t scanline = p.ScanlineBytes();
    if (p.rows.size() != scanline * p.height) return false;

    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    const uint16_t planes = separate ? p.samplesPerPixel : 1;
    if (p.tileWidth && p.tileHeight) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileHeight);
        const size_t tileRow = (size_t(p.tileWidth) * (separate ? 1 : p.samplesPerPixel) * p.bitsPerSample + 7) / 8;
        std::vector<uint8_t> tile(tileRow * p.tileHeight);
        for (uint16_t s = 0; s < planes; ++s)
            for (uint32_t ty = 0; ty < p.height; ty += p.tileHeight)
                for (uint32_t tx = 0; tx < p.width; tx += p.tileWidth) {
                    // Edge tiles are padded with zeros, as the library
                    // expects whole tiles.
                    std::fill(tile.begin(), tile.end(), 0);
                    // Clips at the right and bottom edges: at width 100 with 64-pixel tiles, the
                    // second tile gets 36 columns.
                    for (uint32_t y = 0; y < p.tileHeight && ty + y < p.height; ++y)
                        TakeRow(p, ty + y, tx, std::min(p.tileWidth, p.width - tx), separate ? s : -1, &tile[y * tileRow]);
                    if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, s) < 0) return false;
                }
        // Finishes this page; tags set after it belong to the next one.
        return TIFFWriteDirectory(tif) != 0;
    }

    uint32_t rowsPerStrip = p.rowsPerStrip;
    if (!rowsPerStrip) {
        // Aims at strips of about 8 KB but at least one row: a 480-byte line gives 17 rows, which
        // JPEG rounds up to 32. The inner max keeps an empty line from dividing by zero.
        rowsPerStrip = uint32_t(std::max<size_t>(1, 8192 / std::max<size_t>(1, scanline)));
        if (jpeg) rowsPerStrip = (rowsPerStrip + 15) / 16 * 16;  // whole MCU rows
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min(rowsPerStrip, p.height));

    const size_t planeLine = separate ? (size_t(p.width) * p.bitsPerSample + 7) / 8 : scanline;
    std::vector<uint8_t> line(planeLine);
    for (uint16_t s = 0; s < planes; ++s)
        for (uint32_t y = 0; y < p.height; ++y) {
            // The codecs may modify the line they are given.
            if (separate)
                TakeRow(p, y, 0, p.width, s, line.data());
            else
                std::memcpy(line.data(), &p.rows[y * scanline], scanline);
            // Rows go top to bottom, one whole plane after another, since compressed strips can't
            // be written out of order.
            if (TIFFWriteScanline(tif, line.data(), y, s) < 0) return false;
        }
    return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

std::vector<uint8_t> EncodeTiff(const std::vector<TiffImage>& pages, bool bigEndian, bool bigTiff)
{
    MemoryFile file;
    {
        // Here b and l pick big- and little-endian byte order, not binary mode, and 8 asks for
        // BigTIFF.
        const char* mode = bigTiff ? (bigEndian ? "wb8" : "wl8") : (bigEndian ? "wb" : "wl");
        // The block closes the TIFF before the bytes are moved out, as closing may still write.
        // file is declared first so that it outlives the handle on the failure path too.
        std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpen("encode", mode, reinterpret_cast<thandle_t>(&file),
                                                             FileRead, FileWrite, FileSeek, FileClose, FileSize, FileMap,
                                                             FileUnmap));
        if (!tif) return {};
        for (const TiffImage& p : pages)
            if (!WritePage(tif.get(), p)) return {};
    }
    return std::move(file.bytes);
}

std::vector<uint8_t> SceneRgb(uint32_t width, uint32_t height, int channels)
{
    std::vector<uint8_t> out(size_t(width) * height * size_t(channels));
    const double w = width, h = height;
    const double sunX = 0.7 * w, sunY = 0.3 * h, sunR = 0.1 * std::min(w, h);
    const double horizon = 0.62 * h;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            double r, g, b;
            const double hill1 = horizon - 0.12 * h * (0.6 + 0.4 * std::sin(x / w * 7.0 + 1.0));
            const double hill2 = horizon - 0.06 * h * (0.5 + 0.5 * std::sin(x / w * 13.0));
            const double dx = x - sunX, dy = y - sunY;
            // The tests run from top to bottom and the first match wins. Where hill2 rises above
            // hill1, the far ridge vanishes and the near one starts at hill1.
            if (y < hill1) {
                const double t = y / horizon;  // sky: deep blue to a warm haze
                r = 40 + 200 * t, g = 90 + 120 * t, b = 200 + 30 * t;
                const double d = std::sqrt(dx * dx + dy * dy);
                if (d < sunR)
                    r = 255, g = 220, b = 90;
                else if (d < 2.5 * sunR) {
                    // 1 at the rim of the sun, 0 at 2.5 radii; at 1.75 radii, 0.5 moves red 30 %
                    // towards 255 and green 20 % towards 200.
                    const double glow = (2.5 * sunR - d) / (1.5 * sunR);
                    r += (255 - r) * glow * 0.6, g += (200 - g) * glow * 0.4;
                }
            } else if (y < hill2) {
                r = 50, g = 110 + 30 * std::sin(x * 0.05), b = 60;
            } else if (y < horizon) {
                r = 30, g = 80 + 20 * std::sin(x * 0.11 + y * 0.07), b = 40;
            } else {
                // A lake mirroring the sky, with ripples.
                const double t = (h - y) / (h - horizon);
                const double ripple = 12 * std::sin(y * 0.9 + std::sin(x * 0.05) * 3);
                r = 30 + 90 * t + ripple, g = 70 + 80 * t + ripple, b = 150 + 60 * t;
            }
            uint8_t* p = &out[(size_t(y) * width + x) * size_t(channels)];
            p[0] = uint8_t(std::clamp(r, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(b, 0.0, 255.0));
            if (channels == 4) {
                // Alpha rises from 0 at the border to 255 a quarter of the way in; with width 200,
                // x = 25 gives 127 away from the top and bottom.
                const double ex = std::min(x, width - 1 - x) / (0.25 * w), ey = std::min(y, height - 1 - y) / (0.25 * h);
                p[3] = uint8_t(255 * std::clamp(std::min(ex, ey), 0.0, 1.0));
            }
        }
    return out;
}

std::vector<uint8_t> SceneBilevel(uint32_t width, uint32_t height)
{
    const size_t line = (width + 7) / 8;
    std::vector<uint8_t> out(line * height, 0);
    auto set = [&](uint32_t x, uint32_t y) { out[y * line + x / 8] |= uint8_t(0x80 >> (x % 8)); };
    const uint32_t margin = std::max<uint32_t>(2, width / 20);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // A two-pixel frame half a margin inside the page edge.
            const uint32_t f0 = margin / 2, f1x = width - 1 - margin / 2, f1y = height - 1 - margin / 2;
            const bool insideX = x >= f0 && x <= f1x, insideY = y >= f0 && y <= f1y;
            // The subtractions are unsigned and wrap to huge values outside the frame, which fail
            // the < 2 tests.
            const bool frame = (insideY && (x - f0 < 2 || f1x - x < 2) && insideX) ||
                               (insideX && (y - f0 < 2 || f1y - y < 2) && insideY);
            bool ink = frame;
            // Lines of "words": runs of glyph-sized blocks with gaps, whose
            // lengths vary with a cheap hash of the line and position.
            const uint32_t lineHeight = 14, glyphRows = 9;
            if (!ink && x >= margin && x + margin < width && y >= margin && y + margin < height) {
                const uint32_t ly = (y - margin) % lineHeight, li = (y - margin) / lineHeight;
                const uint32_t gx = (x - margin) / 7, cx = (x - margin) % 7;
                // Every ninth cell is a gap, moved by three cells a line so that gaps don't stack:
                // cells 0, 9, 18 on the first line, 6, 15 on the next.
                const uint32_t word = (gx + li * 3) % 9;
                const uint32_t hash = (gx * 2654435761u + li * 40503u) >> 13;
                // Column 0 is a solid stem; the other four are inked together when either of two
                // hash bits chosen by the row is set. A hash with three low zero bits blanks the
                // whole cell, which varies the word lengths.
                if (ly < glyphRows && cx < 5 && word != 0 && (hash & 7) != 0) ink = ((hash >> (ly % 5)) & 3) != 0 || cx == 0;
            }
            if (ink) set(x, y);
        }
    return out;
}

// Row i comes from row n - 1 - i. Bytes after the last whole row, or all of them when rowBytes is
// 0, come out as zeros.
std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& rows, size_t rowBytes)
{
    std::vector<uint8_t> out(rows.size());
    const size_t n = rowBytes ? rows.size() / rowBytes : 0;
    for (size_t i = 0; i < n; ++i) std::memcpy(&out[i * rowBytes], &rows[(n - 1 - i) * rowBytes], rowBytes);
    return out;
}

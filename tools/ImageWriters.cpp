#include "tools/ImageWriters.h"

#include <jpeglib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bitmap/MemDibBitmap.h"

namespace {

int32_t BytesPerPixel(const CBitmapBase& b) { return b.Depth() == 32 ? 4 : 1; }

bool WriteAll(std::FILE* f, const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }

bool WriteRaw(std::FILE* f, const CMemDibBitmap& b)
{
    const size_t rowBytes = size_t(b.Width()) * size_t(BytesPerPixel(b));
    for (int32_t y = 0; y < b.Height(); ++y)
        if (!WriteAll(f, b.RowTable()[y], rowBytes)) return false;
    return true;
}

bool WriteBmp(std::FILE* f, const CMemDibBitmap& b)
{
    const std::vector<uint8_t> dib = b.ExportPackedDib();
    const uint32_t fileSize = uint32_t(14 + dib.size());
    const uint32_t offBits = uint32_t(14 + CBitmapBase::HeaderBlockSize(b.Depth()));
    // The numbers go out byte by byte, lowest first, so the header does not depend on the host's
    // byte order or on struct padding. A size of 1000 becomes 232, 3, 0, 0.
    const uint8_t header[14] = {'B', 'M',
                                uint8_t(fileSize), uint8_t(fileSize >> 8), uint8_t(fileSize >> 16), uint8_t(fileSize >> 24),
                                0, 0, 0, 0,
                                uint8_t(offBits), uint8_t(offBits >> 8), uint8_t(offBits >> 16), uint8_t(offBits >> 24)};
    return WriteAll(f, header, sizeof header) && WriteAll(f, dib.data(), dib.size());
}

// ---- PNG: rows filtered here, the whole stream deflated by libdeflate at once.

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool WriteChunk(std::FILE* f, const char* type, const uint8_t* data, size_t n)
{
    uint8_t head[8], tail[4];
    PutBe32(head, uint32_t(n));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    // libdeflate takes a null buffer as a request for the initial value.
    if (n) crc = libdeflate_crc32(crc, data, n);
    PutBe32(tail, crc);
    return WriteAll(f, head, 8) && WriteAll(f, data, n) && WriteAll(f, tail, 4);
}

// One bitmap row as PNG samples: R, G, B (and A).
template <int Channels>
void ToPngOrder(const uint8_t* bgra, uint8_t* out, int32_t width)
{
    for (int32_t x = 0; x < width; ++x, bgra += 4, out += Channels) {
        out[0] = bgra[2];
        out[1] = bgra[1];
        out[2] = bgra[0];
        if constexpr (Channels == 4) out[3] = bgra[3];
    }
}

// The sum of how far the residuals are from 0, taken as signed: the usual
// measure of which filter leaves a row most compressible.
uint32_t Cost(const uint8_t* v, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t x = v[i], minus = uint8_t(0u - x);
        sum += x < minus ? x : minus;
    }
    return sum;
}

// The four filters, each over the whole row in a loop of its own, which the
// compiler turns into vector code; the first Bpp bytes have no left
// neighbour (taken as 0).
template <int Bpp>
void FilterSub(const uint8_t* raw, size_t n, uint8_t* out)
{
    for (size_t i = 0; i < Bpp && i < n; ++i) out[i] = raw[i];
    for (size_t i = Bpp; i < n; ++i) out[i] = uint8_t(raw[i] - raw[i - Bpp]);
}

void FilterUp(const uint8_t* raw, const uint8_t* prev, size_t n, uint8_t* out)
{
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(raw[i] - prev[i]);
}

template <int Bpp>
void FilterAverage(const uint8_t* raw, const uint8_t* prev, size_t n, uint8_t* out)
{
    for (size_t i = 0; i < Bpp && i < n; ++i) out[i] = uint8_t(raw[i] - (prev[i] >> 1));
    for (size_t i = Bpp; i < n; ++i) {
        const uint8_t a = raw[i - Bpp], b = prev[i];
        // The mean rounded down, in 8 bits.
        out[i] = uint8_t(raw[i] - ((a & b) + ((a ^ b) >> 1)));
    }
}

template <int Bpp>
void FilterPaeth(const uint8_t* raw, const uint8_t* prev, size_t n, uint8_t* out)
{
    for (size_t i = 0; i < Bpp && i < n; ++i) out[i] = uint8_t(raw[i] - prev[i]);
    for (size_t i = Bpp; i < n; ++i) {
        const int16_t a = raw[i - Bpp], b = prev[i], c = prev[i - Bpp];
        const int16_t db = int16_t(b - c), da = int16_t(a - c);
        const int16_t pa = db < 0 ? int16_t(-db) : db;
        const int16_t pb = da < 0 ? int16_t(-da) : da;
        const int16_t sum = int16_t(da + db);
        const int16_t pc = sum < 0 ? int16_t(-sum) : sum;
        const int16_t predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[i] = uint8_t(raw[i] - predicted);
    }
}

// Writes the filter byte and the filtered row to out: the one of the five
// filters whose residuals are smallest in sum. prev is the row above (zeros
// for the first row); candidates has room for four rows.
template <int Bpp>
void FilterRowAdaptive(const uint8_t* raw, const uint8_t* prev, size_t n, uint8_t* candidates, uint8_t* out)
{
    uint8_t* rows[4] = {candidates, candidates + n, candidates + 2 * n, candidates + 3 * n};
    FilterSub<Bpp>(raw, n, rows[0]);
    FilterUp(raw, prev, n, rows[1]);
    FilterAverage<Bpp>(raw, prev, n, rows[2]);
    FilterPaeth<Bpp>(raw, prev, n, rows[3]);
    uint8_t filter = 0;
    const uint8_t* best = raw;
    uint32_t bestCost = Cost(raw, n);
    for (int k = 0; k < 4; ++k) {
        const uint32_t cost = Cost(rows[k], n);
        if (cost < bestCost) bestCost = cost, best = rows[k], filter = uint8_t(k + 1);
    }
    out[0] = filter;
    std::memcpy(out + 1, best, n);
}

struct DeflateCompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

bool WritePng(std::FILE* f, const CMemDibBitmap& b, int level, std::string* why)
{
    auto fail = [why](const char* text) {
        if (why) *why = text;
        return false;
    };
    const int32_t width = b.Width(), height = b.Height();
    if (width <= 0 || height <= 0) return fail("PNG cannot hold an empty image");
    const bool indexed = b.Depth() == 8;
    const int channels = indexed ? 1 : b.AlphaFlag() ? 4 : 3;
    const uint64_t rowBytes = uint64_t(width) * uint64_t(channels);
    const uint64_t filteredBytes = (rowBytes + 1) * uint64_t(height);
    if (filteredBytes > SIZE_MAX / 2) return fail("the image is too large to write as PNG here");

    std::unique_ptr<libdeflate_compressor, DeflateCompressorFree> compressor(libdeflate_alloc_compressor(level));
    if (!compressor) return fail("out of memory");
    std::vector<uint8_t> filtered, compressed;
    std::vector<uint8_t> rows;  // two raw rows and four candidates
    try {
        filtered.resize(size_t(filteredBytes));
        if (!indexed) rows.resize(size_t(rowBytes) * 6);
        compressed.resize(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }

    const size_t n = size_t(rowBytes);
    uint8_t* out = filtered.data();
    if (indexed || level == 0) {
        // Filters do nothing for palette indices, and nothing for data that
        // is stored, not compressed.
        for (int32_t y = 0; y < height; ++y, out += n + 1) {
            out[0] = 0;
            if (indexed) std::memcpy(out + 1, b.RowTable()[y], n);
            else if (channels == 4) ToPngOrder<4>(b.RowTable()[y], out + 1, width);
            else ToPngOrder<3>(b.RowTable()[y], out + 1, width);
        }
    } else {
        uint8_t* prev = rows.data();
        uint8_t* raw = prev + n;
        uint8_t* candidates = raw + n;
        std::memset(prev, 0, n);
        for (int32_t y = 0; y < height; ++y, out += n + 1) {
            if (channels == 4) {
                ToPngOrder<4>(b.RowTable()[y], raw, width);
                FilterRowAdaptive<4>(raw, prev, n, candidates, out);
            } else {
                ToPngOrder<3>(b.RowTable()[y], raw, width);
                FilterRowAdaptive<3>(raw, prev, n, candidates, out);
            }
            std::swap(prev, raw);
        }
    }
    const size_t size =
        libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), compressed.data(), compressed.size());
    if (size == 0) return fail("deflate failed");
    std::vector<uint8_t>().swap(filtered);

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t ihdr[13];
    PutBe32(ihdr, uint32_t(width));
    PutBe32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;
    ihdr[9] = indexed ? 3 : channels == 4 ? 6 : 2;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    bool ok = WriteAll(f, kSignature, sizeof kSignature) && WriteChunk(f, "IHDR", ihdr, sizeof ihdr);
    if (ok && indexed) {
        uint8_t plte[256 * 3];
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = b.Palette() + 4 * i;
            plte[3 * i] = e[2], plte[3 * i + 1] = e[1], plte[3 * i + 2] = e[0];
        }
        ok = WriteChunk(f, "PLTE", plte, sizeof plte);
    }
    // IDAT chunks of 1 MiB: readers that hold one chunk at a time stay small.
    constexpr size_t kIdatBytes = size_t(1) << 20;
    for (size_t at = 0; ok && at < size; at += kIdatBytes)
        ok = WriteChunk(f, "IDAT", compressed.data() + at, std::min(kIdatBytes, size - at));
    return ok && WriteChunk(f, "IEND", nullptr, 0);
}

// ---- JPEG through libjpeg.

struct JpegWriteFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

void JpegWriteError(j_common_ptr cinfo)
{
    auto* failure = reinterpret_cast<JpegWriteFailure*>(cinfo->err);
    cinfo->err->format_message(cinfo, failure->text);
    std::longjmp(failure->jump, 1);
}

void JpegSilentMessage(j_common_ptr, int) {}

// The rows as libjpeg takes them: blue, green, red and a byte it skips.
// Bitmaps that are already that are passed as they are; the others go
// through row, one row of 4-byte pixels.
void JpegRow(const CMemDibBitmap& b, int32_t y, uint8_t* row, JSAMPROW& out)
{
    const uint8_t* src = b.RowTable()[y];
    const int32_t width = b.Width();
    if (b.Depth() == 8) {
        const uint8_t* palette = b.Palette();
        for (int32_t x = 0; x < width; ++x) std::memcpy(row + 4 * x, palette + 4 * src[x], 4);
        out = row;
    } else if (b.AlphaFlag()) {
        // Over white, rounded: (c * a + 255 * (255 - a)) / 255.
        for (int32_t x = 0; x < width; ++x, src += 4) {
            const unsigned a = src[3];
            for (int k = 0; k < 3; ++k) {
                row[4 * x + k] = uint8_t((src[k] * a + 255u * (255u - a) + 127u) / 255u);
            }
        }
        out = row;
    } else {
        out = const_cast<JSAMPROW>(src);
    }
}

// Library calls and plain data only, so that the longjmp out of libjpeg
// skips no destructor.
bool WriteJpegRows(jpeg_compress_struct* cinfo, JpegWriteFailure* failure, std::FILE* f, const CMemDibBitmap& b,
                   int quality, uint8_t* row)
{
    if (setjmp(failure->jump)) return false;
    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, f);
    cinfo->image_width = JDIMENSION(b.Width());
    cinfo->image_height = JDIMENSION(b.Height());
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    // At the qualities chosen to keep detail, colour keeps its full
    // resolution too, as ImageMagick and libvips do.
    if (quality >= 90) cinfo->comp_info[0].h_samp_factor = cinfo->comp_info[0].v_samp_factor = 1;
    // Integer transform: the same bytes on every machine; optimised Huffman
    // tables: some percent smaller for a little time.
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->optimize_coding = TRUE;
    jpeg_start_compress(cinfo, TRUE);
    for (int32_t y = 0; y < b.Height(); ++y) {
        JSAMPROW line = nullptr;
        JpegRow(b, y, row, line);
        jpeg_write_scanlines(cinfo, &line, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

bool WriteJpeg(std::FILE* f, const CMemDibBitmap& b, int quality, std::string* why)
{
    if (b.Width() <= 0 || b.Height() <= 0 || b.Width() > JPEG_MAX_DIMENSION || b.Height() > JPEG_MAX_DIMENSION) {
        if (why) *why = "JPEG holds 1 to 65500 pixels a side";
        return false;
    }
    std::vector<uint8_t> row;
    try {
        if (b.Depth() == 8 || b.AlphaFlag()) row.resize(size_t(b.Width()) * 4);
    } catch (const std::bad_alloc&) {
        if (why) *why = "out of memory";
        return false;
    }
    jpeg_compress_struct cinfo{};
    JpegWriteFailure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JpegWriteError;
    failure.manager.emit_message = JpegSilentMessage;
    failure.text[0] = '\0';
    const bool ok = WriteJpegRows(&cinfo, &failure, f, b, quality, row.data());
    jpeg_destroy_compress(&cinfo);
    if (!ok && why && failure.text[0]) *why = std::string("JPEG writer: ") + failure.text;
    return ok;
}

}  // namespace

bool OutputKindFromName(const std::string& name, OutputKind& kind)
{
    std::string lower = name;
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "png") kind = OutputKind::Png;
    else if (lower == "bmp") kind = OutputKind::Bmp;
    else if (lower == "raw") kind = OutputKind::Raw;
    else if (lower == "jpg" || lower == "jpeg") kind = OutputKind::Jpeg;
    else return false;
    return true;
}

const char* OutputKindExtension(OutputKind kind)
{
    switch (kind) {
    case OutputKind::Png: return "png";
    case OutputKind::Bmp: return "bmp";
    case OutputKind::Jpeg: return "jpg";
    default: return "raw";
    }
}

bool WriteBitmap(std::FILE* f, const CMemDibBitmap& bitmap, OutputKind kind, std::string* why, const WriteOptions& options)
{
    switch (kind) {
    case OutputKind::Png: return WritePng(f, bitmap, options.compression, why);
    case OutputKind::Jpeg: return WriteJpeg(f, bitmap, options.quality, why);
    case OutputKind::Bmp: return WriteBmp(f, bitmap);
    default: return WriteRaw(f, bitmap);
    }
}

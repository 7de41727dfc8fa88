#include "libdecoders/PngInflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bitmap/BitmapBase.h"
#include "framework/ByteSource.h"

namespace {

std::atomic<bool> g_inflateEnabled{true};

// The largest stored deflate block.
constexpr size_t kBlockSize = 65535;
// Chunk length, type and CRC around every chunk's data.
constexpr size_t kChunkFrame = 12;

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

bool IsType(const uint8_t* chunk, const char* type) { return std::memcmp(chunk + 4, type, 4) == 0; }

uint64_t FilteredRowBytes(uint64_t pixels, unsigned bitsPerPixel) { return 1 + (pixels * bitsPerPixel + 7) / 8; }

// The bytes the image data inflates to: every row of every pass behind its
// filter byte; passes without pixels have no rows.
uint64_t RawImageSize(uint32_t width, uint32_t height, unsigned bitsPerPixel, bool interlaced)
{
    if (!interlaced) return uint64_t(height) * FilteredRowBytes(width, bitsPerPixel);
    static const uint8_t kStartX[7] = {0, 4, 0, 2, 0, 1, 0}, kStepX[7] = {8, 8, 4, 4, 2, 2, 1};
    static const uint8_t kStartY[7] = {0, 0, 4, 0, 2, 0, 1}, kStepY[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        if (width <= kStartX[pass] || height <= kStartY[pass]) continue;
        const uint64_t columns = (width - kStartX[pass] + kStepX[pass] - 1) / kStepX[pass];
        const uint64_t rows = (height - kStartY[pass] + kStepY[pass] - 1) / kStepY[pass];
        total += rows * FilteredRowBytes(columns, bitsPerPixel);
    }
    return total;
}

void ReadCallback(png_structp png, png_bytep destination, png_size_t length)
{
    auto* reader = static_cast<CPngStreamReader*>(png_get_io_ptr(png));
    // A C++ exception must not pass through libpng's frames: running out of
    // data fails through the library's own error path.
    if (!reader->Read(png, destination, length)) png_error(png, "Read Error");
}

// While libpng reads the stored blocks it need not check what was checked
// already: their CRCs are fresh and their Adler-32 is the original's, which
// libdeflate verified.
void SkipChecks(png_structp png, bool skip)
{
    if (!png) return;
    png_set_crc_action(png, skip ? PNG_CRC_QUIET_USE : PNG_CRC_DEFAULT, PNG_CRC_NO_CHANGE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(png, PNG_IGNORE_ADLER32, skip ? PNG_OPTION_ON : PNG_OPTION_OFF);
#endif
}

}  // namespace

void SetPngInflateEnabled(bool enabled) { g_inflateEnabled.store(enabled, std::memory_order_relaxed); }

bool PngInflateEnabled() { return g_inflateEnabled.load(std::memory_order_relaxed); }

CPngStreamReader::CPngStreamReader(CByteSource* source, int32_t requestedDepth)
    : m_source(source),
      m_requestedDepth(requestedDepth),
      m_mode(kPlain),
      m_origin(source->Cursor()),
      m_size(size_t(source->Remaining()))
{
    if (PngInflateEnabled()) FindImageData();
}

CPngStreamReader::~CPngStreamReader() { std::free(m_raw); }

void CPngStreamReader::Install(png_structp png) { png_set_read_fn(png, this, ReadCallback); }

// Looks for one run of IDAT chunks that the fast way can take, from the
// header and the chunk lengths alone; the checks of the data wait until libpng
// has read that far, since most broken files fail before.
void CPngStreamReader::FindImageData()
{
    // The signature, then IHDR first (libpng insists on both before it
    // reads any further).
    constexpr size_t kIhdrEnd = 8 + kChunkFrame + 13;
    if (m_size < kIhdrEnd) return;
    const uint8_t* ihdr = m_origin + 8;
    if (GetBe32(ihdr) != 13 || !IsType(ihdr, "IHDR")) return;
    const uint32_t width = GetBe32(ihdr + 8), height = GetBe32(ihdr + 12);
    const unsigned bitDepth = ihdr[16], colorType = ihdr[17], interlace = ihdr[20];
    // Whatever libpng refuses it refuses before the image data; here only
    // what the sizes below rest on.
    unsigned channels;
    switch (colorType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return;
    }
    if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) return;
    if (bitDepth == 0 || bitDepth > 16 || (bitDepth & (bitDepth - 1)) != 0 || interlace > 1) return;

    // An image the bitmap will refuse is not worth inflating, and this bounds
    // the buffer: at most two bytes of data for each byte of the bitmap.
    // (A bitmap holds at least a byte a pixel; checked first, since libpng
    // has not yet refused absurd sizes.)
    const bool eightBit = (colorType == 0 || colorType == 3) && m_requestedDepth != 32;
    if (uint64_t(width) * height > uint64_t(kBitmapSizeLimit)) return;
    if (CBitmapBase::PackedSize(width, height, eightBit ? 8 : 32) > kBitmapSizeLimit) return;
    m_rawSize = RawImageSize(width, height, channels * bitDepth, interlace == 1);

    // The chunks as libpng will walk them, up to IEND or to where the data
    // stops making sense (where libpng will stop too).
    bool inRun = false, runOver = false;
    uint64_t at = 8;
    while (at + 8 <= m_size) {
        const uint8_t* chunk = m_origin + at;
        const uint64_t length = GetBe32(chunk);
        if (length > PNG_UINT_31_MAX) break;
        const uint64_t end = at + kChunkFrame + length;
        if (IsType(chunk, "IDAT")) {
            // A second run (libpng's "Too many IDATs found") or a run cut
            // short by the end of the data: libpng's own way.
            if (runOver || end > m_size) return;
            if (!inRun) m_runStart = size_t(at);
            inRun = true;
            m_runEnd = size_t(end);
            m_runData += size_t(length);
        } else {
            runOver = runOver || inRun;
            inRun = false;
            if (IsType(chunk, "IEND") || end > m_size) break;
        }
        at = end;
    }
    if (m_runEnd != 0) m_mode = kBefore;
}

void CPngStreamReader::Decide()
{
    if (InflateRun()) {
        m_mode = kReady;
        m_chunkCount = size_t((m_rawSize + kBlockSize - 1) / kBlockSize);
        m_virtualLeft = size_t(17 * m_chunkCount + m_rawSize + 6);
        StartChunk(0);
    } else {
        std::free(m_raw);
        m_raw = nullptr;
        m_mode = kPlain;
    }
}

bool CPngStreamReader::InflateRun()
{
    // libpng refuses an IDAT chunk longer than its image could need; more
    // compressed bytes than inflated ones also never pay.
    if (m_runData > m_rawSize + 6) return false;
    size_t chunks = 0;
    for (size_t at = m_runStart; at < m_runEnd; ++chunks) {
        const uint8_t* chunk = m_origin + at;
        const size_t length = GetBe32(chunk);
        if (libdeflate_crc32(0, chunk + 4, length + 4) != GetBe32(chunk + 8 + length)) return false;
        at += kChunkFrame + length;
    }

    // libdeflate wants the compressed data in one piece.
    const uint8_t* data = m_origin + m_runStart + 8;
    uint8_t* gathered = nullptr;
    if (chunks > 1) {
        gathered = static_cast<uint8_t*>(std::malloc(m_runData ? m_runData : 1));
        if (!gathered) return false;
        size_t put = 0;
        for (size_t at = m_runStart; at < m_runEnd;) {
            const size_t length = GetBe32(m_origin + at);
            std::memcpy(gathered + put, m_origin + at + 8, length);
            put += length;
            at += kChunkFrame + length;
        }
        data = gathered;
    }

    // zlib uses the window the stream names and fails on a match reaching
    // further back; libdeflate always allows 32 KiB. Only streams that name
    // that window are sure to inflate alike.
    bool ok = m_runData >= 6 && data[0] >> 4 == 7;
    m_raw = ok ? static_cast<uint8_t*>(std::malloc(size_t(m_rawSize))) : nullptr;
    libdeflate_decompressor* inflater = m_raw ? libdeflate_alloc_decompressor() : nullptr;
    ok = inflater != nullptr;
    if (ok) {
        // Exactly the size the header fixes, and all of the data: a stream
        // that ends early, runs long or has bytes behind it is libpng's to
        // report.
        size_t used = 0;
        ok = libdeflate_zlib_decompress_ex(inflater, data, m_runData, m_raw, size_t(m_rawSize), &used, nullptr) ==
                 LIBDEFLATE_SUCCESS &&
             used == m_runData;
        libdeflate_free_decompressor(inflater);
    }
    if (ok) std::memcpy(m_adler, data + m_runData - 4, 4);
    std::free(gathered);
    return ok;
}

void CPngStreamReader::StartChunk(size_t index)
{
    m_chunk = index;
    m_chunkAt = 0;
    const size_t offset = index * kBlockSize;
    m_blockData = m_raw + offset;
    m_blockSize = std::min(kBlockSize, size_t(m_rawSize) - offset);
    const bool last = index + 1 == m_chunkCount;

    size_t n = 8;
    if (index == 0) {
        // Deflate with the smallest window, no dictionary: nothing in stored
        // blocks refers back, and zlib copies what it inflates into its window
        // after every call, a copy of the whole image with the usual 32 KiB.
        m_head[n++] = 0x08;
        m_head[n++] = 0x1D;
    }
    m_head[n++] = last ? 1 : 0;  // stored block, final or not
    m_head[n++] = uint8_t(m_blockSize), m_head[n++] = uint8_t(m_blockSize >> 8);
    m_head[n++] = uint8_t(~m_blockSize), m_head[n++] = uint8_t(~m_blockSize >> 8);
    m_headSize = n;
    m_tailSize = 0;
    if (last) {
        std::memcpy(m_tail, m_adler, 4);
        m_tailSize = 4;
    }
    PutBe32(m_head, uint32_t(m_headSize - 8 + m_blockSize + m_tailSize));
    std::memcpy(m_head + 4, "IDAT", 4);
    uint32_t crc = libdeflate_crc32(0, m_head + 4, m_headSize - 4);
    crc = libdeflate_crc32(crc, m_blockData, m_blockSize);
    crc = libdeflate_crc32(crc, m_tail, m_tailSize);
    PutBe32(m_tail + m_tailSize, crc);
    m_tailSize += 4;
}

size_t CPngStreamReader::ServeStored(uint8_t* destination, size_t n)
{
    size_t done = 0;
    while (done < n && m_chunk < m_chunkCount) {
        const size_t at = m_chunkAt, dataEnd = m_headSize + m_blockSize, total = dataEnd + m_tailSize;
        const uint8_t* from;
        size_t avail;
        if (at < m_headSize) {
            from = m_head + at, avail = m_headSize - at;
        } else if (at < dataEnd) {
            from = m_blockData + (at - m_headSize), avail = dataEnd - at;
        } else {
            from = m_tail + (at - dataEnd), avail = total - at;
        }
        const size_t take = std::min(avail, n - done);
        std::memcpy(destination + done, from, take);
        done += take;
        m_chunkAt += take;
        if (m_chunkAt == total && ++m_chunk < m_chunkCount) StartChunk(m_chunk);
    }
    m_virtualLeft -= done;
    return done;
}

size_t CPngStreamReader::Left() const
{
    const size_t remaining = size_t(m_source->Remaining());
    switch (m_mode) {
    case kReady: return remaining - (m_runEnd - m_runStart) + m_virtualLeft;
    case kServing: return m_size - m_runEnd + m_virtualLeft;
    default: return remaining;
    }
}

bool CPngStreamReader::Read(png_structp png, uint8_t* destination, size_t n) noexcept
{
    const size_t offset = size_t(m_source->Cursor() - m_origin);
    if (m_mode == kBefore && offset + n > m_runStart) Decide();
    if (n > Left()) return false;
    while (n > 0) {
        if (m_mode == kServing) {
            const size_t served = ServeStored(destination, n);
            destination += served, n -= served;
            if (m_virtualLeft == 0) {
                m_source->Skip(int64_t(m_runEnd - m_runStart));
                m_mode = kAfter;
                SkipChecks(png, false);
                std::free(m_raw);
                m_raw = nullptr;
            }
            continue;
        }
        size_t take = n;
        if (m_mode == kReady) {
            const size_t before = m_runStart - size_t(m_source->Cursor() - m_origin);
            if (before == 0) {
                // libpng reads a chunk's header, data and CRC in reads of
                // their own, so the checks go off exactly for the stored
                // chunks and come back with the first chunk behind them.
                m_mode = kServing;
                SkipChecks(png, true);
                continue;
            }
            take = std::min(take, before);
        }
        std::memcpy(destination, m_source->TakeBytes(int32_t(take)), take);
        destination += take, n -= take;
    }
    return true;
}

#pragma once
// The PNG decoder's reader: the bytes libpng reads, with the image data
// inflated ahead by libdeflate where that is safe.
//
// Inflating the image data is most of a PNG decode, and libdeflate does it
// about twice as fast as zlib, but only in one piece. So when libpng reaches
// the first IDAT chunk, the run of consecutive IDAT chunks is inflated at once
// into a buffer of exactly the size the header fixes, and libpng is handed the
// same chunk stream with that run replaced by stored (uncompressed) deflate
// blocks, which zlib only has to copy. Whenever the fast way could end
// differently from libpng's own (a CRC, a size or a stream libdeflate does
// not accept exactly, an image too large, IDAT chunks split apart), libpng
// reads the original bytes, so that its errors and results stay its own.
// (libdeflate accepts a few codes that the format reserves and zlib refuses:
// such a stream, with a right Adler-32 and of exactly the image's size,
// decodes here where libpng alone would fail.)

#include <png.h>

#include <cstddef>
#include <cstdint>

class CByteSource;
struct libdeflate_decompressor;

class CPngStreamReader {
public:
    // Reads from the source's cursor on. requestedDepth is the depth asked of
    // the decoder, from which the bitmap's size is known before libpng
    // reaches the image data.
    CPngStreamReader(CByteSource* source, int32_t requestedDepth);
    ~CPngStreamReader();
    CPngStreamReader(const CPngStreamReader&) = delete;
    CPngStreamReader& operator=(const CPngStreamReader&) = delete;

    // Makes this reader libpng's read function.
    void Install(png_structp png);

    // Copies the next n bytes of the stream to destination; false, with
    // nothing consumed, when fewer are left. png may be null (no libpng
    // behind the reads); otherwise its checksum checks are switched off
    // while it reads the stored blocks, which carry verified data.
    bool Read(png_structp png, uint8_t* destination, size_t n) noexcept;

    // Whether the image data is served inflated (known once the reads have
    // reached the first IDAT chunk).
    bool Inflated() const { return m_mode == kReady || m_mode == kServing || m_mode == kAfter; }

private:
    enum Mode {
        kPlain,    // the original bytes throughout
        kBefore,   // not yet decided: the reads have not reached the run
        kReady,    // inflated; the reads have not reached the run
        kServing,  // serving the stored blocks in place of the run
        kAfter,    // the original bytes behind the run
    };

    void FindImageData();
    void Decide();
    bool InflateRun();
    void StartChunk(size_t index);
    size_t ServeStored(uint8_t* destination, size_t n);
    size_t Left() const;

    CByteSource* m_source;
    int32_t m_requestedDepth;
    Mode m_mode;
    // The stream from the source's cursor when the reader was made.
    const uint8_t* m_origin;
    size_t m_size;

    // The run of IDAT chunks, as offsets from the origin.
    size_t m_runStart = 0;
    size_t m_runEnd = 0;
    size_t m_runData = 0;  // compressed bytes in it
    uint64_t m_rawSize = 0;  // what the header says they inflate to

    // The inflated data and the stored blocks made of it: one IDAT chunk
    // per block, the zlib header in front of the first and the stream's
    // Adler-32 behind the last.
    uint8_t* m_raw = nullptr;
    uint8_t m_adler[4] = {};
    size_t m_chunkCount = 0;
    size_t m_chunk = 0;        // the chunk being served
    size_t m_chunkAt = 0;      // bytes of it served
    uint8_t m_head[15] = {};   // length, type, zlib header, block header
    size_t m_headSize = 0;
    uint8_t m_tail[8] = {};    // Adler-32, CRC
    size_t m_tailSize = 0;
    const uint8_t* m_blockData = nullptr;
    size_t m_blockSize = 0;
    size_t m_virtualLeft = 0;  // stored-block bytes not yet served
};

// Whether decodes take the inflated way when they can (the default). Off,
// libpng inflates everything itself: for the tests, fuzzers and benchmarks
// that compare the two ways.
void SetPngInflateEnabled(bool enabled);
bool PngInflateEnabled();

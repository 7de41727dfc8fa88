// A PICT picture drawn from the pixel records the opcode walk collected: one
// record alone decodes at its own size; several are drawn in file order into
// one bitmap spanning them all, white where none draws.

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "bitmap/BitmapBase.h"
#include "bitmap/MemDibBitmap.h"
#include "decoders/MacPictDecoder.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "libdecoders/JpegFileDecoder.h"

namespace {

constexpr int32_t kPaletteEntries = 256;
// Records may draw over one another (a QuickTime image and the pixel map
// written for readers without QuickTime, say), but each costs its area in
// work: the records together may cover the picture this many times, and
// drawing ends before the record that would pass it.
constexpr int64_t kMaxOverdraw = 4;

struct Extent {
    int64_t top = 0, left = 0, bottom = 0, right = 0;
    int64_t Width() const { return right - left; }
    int64_t Height() const { return bottom - top; }
};

Extent UnionOf(const std::vector<PictRecord>& records)
{
    Extent e;
    bool first = true;
    for (const PictRecord& r : records) {
        const int64_t top = r.top, left = r.left, bottom = top + r.height, right = left + r.width;
        if (first) {
            e = {top, left, bottom, right};
            first = false;
            continue;
        }
        e.top = std::min(e.top, top);
        e.left = std::min(e.left, left);
        e.bottom = std::max(e.bottom, bottom);
        e.right = std::max(e.right, right);
    }
    return e;
}

// Whether the records leave no pixel of the picture uncovered: slab by
// slab between the rows where records start or end, their spans must join
// up across the picture. Only asked of a few records.
bool Covers(const std::vector<PictRecord>& records, const Extent& picture)
{
    if (records.size() > 256) return false;
    std::vector<int64_t> rows;
    for (const PictRecord& r : records) {
        rows.push_back(r.top);
        rows.push_back(int64_t(r.top) + r.height);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        spans.clear();
        for (const PictRecord& r : records)
            if (r.top <= rows[i] && int64_t(r.top) + r.height >= rows[i + 1])
                spans.emplace_back(r.left, int64_t(r.left) + r.width);
        std::sort(spans.begin(), spans.end());
        int64_t x = picture.left;
        for (const auto& [left, right] : spans) {
            if (left > x) return false;
            x = std::max(x, right);
        }
        if (x < picture.right) return false;
    }
    return true;
}

}  // namespace

void CMacPictDecoder::addRecord(const PictRecord& record, const uint8_t* palette)
{
    // A record of negative size is damage, whatever its place.
    if (record.kind != PictRecord::Jpeg && m_quickTime.standIns && record.width >= 0 && record.height >= 0) {
        const QuickTimeArea& q = m_quickTime;
        const int64_t top = record.top, left = record.left;
        if (top >= q.top && left >= q.left && top + record.height <= q.bottom && left + record.width <= q.right) {
            Trace(TRACE_PROGRESS, "Passing over the stand-in of the quicktime image.\n");
            return;
        }
    }
    // A record that draws nothing stands for the picture only when it is
    // the only one.
    if (!m_records.empty() && record.Area() == 0) return;
    if (m_records.size() == 1 && m_records.front().Area() == 0) {
        m_records.clear();
        m_haveFirstPalette = false;
    }
    if (!m_records.empty()) {
        if (record.width < 0 || record.height < 0) RaiseError(DERR_BAD_FORMAT, "PICT record with negative size.");
        // At 8 bits requested, every record must fit the first one's palette.
        const bool eightBits = m_requestedDepth == 8 && m_records.front().depth == 8;
        if (eightBits && record.depth != 8) RaiseError(DERR_BAD_FORMAT, "Bad bits per pixel in expandBuf8.");
        if (record.indexed && m_haveFirstPalette && std::memcmp(palette, m_firstPalette, sizeof m_firstPalette) != 0) {
            if (eightBits) RaiseError(DERR_BAD_FORMAT, "PICT records with different colour tables at 8 bits per pixel.");
            m_palettesDiffer = true;
        }
    }
    if (record.indexed && !m_haveFirstPalette) {
        std::memcpy(m_firstPalette, palette, sizeof m_firstPalette);
        m_haveFirstPalette = true;
    }
    try {
        m_records.push_back(record);
    } catch (const std::bad_alloc&) {
        RaiseError(DERR_NO_MEMORY, "Out of memory listing PICT records.");
    }
    if (record.kind == PictRecord::Jpeg) {
        QuickTimeArea& q = m_quickTime;
        const int64_t top = record.top, left = record.left, bottom = top + record.height, right = left + record.width;
        q.top = q.any ? std::min(q.top, top) : top;
        q.left = q.any ? std::min(q.left, left) : left;
        q.bottom = q.any ? std::max(q.bottom, bottom) : bottom;
        q.right = q.any ? std::max(q.right, right) : right;
        q.any = true;
        q.standIns = true;
    }
}

int32_t CMacPictDecoder::whiteIndex() const
{
    if (!m_haveFirstPalette) return -1;
    for (int32_t i = 0; i < kPaletteEntries; ++i) {
        const uint8_t* e = m_firstPalette + 4 * i;
        if (e[0] == 255 && e[1] == 255 && e[2] == 255) return i;
    }
    return -1;
}

void CMacPictDecoder::drawPicture()
{
    // The walk traced every record as it met it.
    m_quiet = true;
    if (m_records.size() == 1) {
        drawRecord(m_records.front());
        return;
    }

    Extent picture = UnionOf(m_records);
    int64_t covered = 0;
    for (size_t i = 0; i < m_records.size(); ++i) {
        covered += m_records[i].Area();
        if (covered > kMaxOverdraw * picture.Width() * picture.Height()) {
            TraceF(TRACE_PROGRESS, "Picture drawn over itself too often; %d pixel records drawn.\n", int(i));
            m_records.resize(std::max<size_t>(i, 1));
            if (m_records.size() == 1) {
                drawRecord(m_records.front());
                return;
            }
            picture = UnionOf(m_records);
            break;
        }
    }

    bool wide = false, alpha = false;
    for (const PictRecord& r : m_records) {
        wide = wide || r.depth == 32;
        alpha = alpha || r.alpha;
    }
    // Pixels no record covers are white: at 8 bits that needs a white entry
    // in the palette, or no such pixels.
    int32_t white = whiteIndex();
    if (white < 0 && m_haveFirstPalette && Covers(m_records, picture)) white = 0;
    int32_t depth;
    if (m_requestedDepth == 8) {
        depth = m_records.front().depth;
        if (depth == 8 && white < 0) {
            // No white to leave the uncovered pixels in: the lightest colour.
            int32_t best = -1;
            for (int32_t i = 0; i < kPaletteEntries; ++i) {
                const uint8_t* e = m_firstPalette + 4 * i;
                const int32_t light = e[0] + e[1] + e[2];
                if (light > best) best = light, white = i;
            }
        }
    } else {
        depth = ChooseTargetBpp(wide || m_palettesDiffer || white < 0 ? 32 : 8);
    }

    // Every record is inside the data and its rows are accounted for; the
    // bitmap, checked against the size limit here, is all that is left.
    const auto width = int32_t(std::clamp<int64_t>(picture.Width(), -1, INT32_MAX));
    const auto height = int32_t(std::clamp<int64_t>(picture.Height(), -1, INT32_MAX));
    m_bitmap->Create(width, height, uint16_t(depth), depth == 32 && alpha);
    if (depth == 8) m_bitmap->SetPalette(m_firstPalette);
    const size_t pixelBytes = depth == 32 ? 4 : 1;
    uint8_t** const rows = m_bitmap->RowTable();
    for (int32_t y = 0; y < height; ++y)
        std::memset(rows[y], depth == 32 ? 0xFF : white, pixelBytes * size_t(width));

    m_into = true;
    m_depth = depth;
    for (const PictRecord& r : m_records) {
        m_rows = rows + (r.top - picture.top);
        m_rowX = pixelBytes * size_t(r.left - picture.left);
        try {
            drawRecord(r);
        } catch (const CTextException& e) {
            // The walk checked everything but the compressed data of JPEG
            // images; one the JPEG decoder refuses after the first record
            // leaves its place as it was (unless memory ran out: then the
            // file's picture cannot be made).
            if (r.kind != PictRecord::Jpeg || &r == &m_records.front() || e.GetCode() == DERR_NO_MEMORY) throw;
            Trace(TRACE_PROGRESS, "JPEG image left out.\n");
        }
    }
}

void CMacPictDecoder::drawRecord(const PictRecord& record)
{
    // The record's bytes again, from where the walk found them.
    CByteSource source;
    source.Open("record", m_source->Start(), m_source->Size());
    source.Skip(record.start);
    struct CSwap {
        CByteSource*& slot;
        CByteSource* const saved;
        CSwap(CByteSource*& s, CByteSource* with) : slot(s), saved(s) { slot = with; }
        ~CSwap() { slot = saved; }
    } swap(m_source, &source);

    switch (record.kind) {
    case PictRecord::Bits:
        if (record.rowBytes & 0x8000)
            readPixMapRecord(record.rowBytes, (record.opcode & 1) != 0);
        else
            readBitmapRecord(record.rowBytes, (record.opcode & 1) != 0);
        break;
    case PictRecord::Direct:
        readDirectRecord();
        break;
    case PictRecord::Jpeg:
        drawJpeg(record);
        break;
    }
}

void CMacPictDecoder::drawJpeg(const PictRecord& record)
{
    CByteSource stream;
    stream.Open("jpeg", m_source->Start() + record.start, record.streamLength);
    // QuickDraw draws the stream as it is stored, whatever orientation an
    // EXIF segment inside it names, and at its full size: the picture's own
    // box (when one is set) reduces the whole picture afterwards, and a
    // record drawn into a larger picture must cover its rectangle.
    struct CPlainSettings {
        CJpegFileDecoder* jpeg;
        const bool orient;
        const int32_t maxWidth, maxHeight;
        explicit CPlainSettings(CJpegFileDecoder* j)
            : jpeg(j), orient(j->AutoOrient()), maxWidth(j->MaxWidth()), maxHeight(j->MaxHeight())
        {
            jpeg->SetAutoOrient(false);
            jpeg->SetMaxSize(0, 0);
        }
        ~CPlainSettings()
        {
            jpeg->SetAutoOrient(orient);
            jpeg->SetMaxSize(maxWidth, maxHeight);
        }
    } plain(m_jpeg);

    if (!m_into) {
        // Alone, it decodes exactly as the JPEG file it is.
        m_jpeg->DecodeSource(&stream, m_bitmap, m_requestedDepth);
        return;
    }
    // The JPEG decoder fills a bitmap of its own; the picture gets a copy of
    // its rows. It costs one image of the record's size at 32 bits.
    CMemDibBitmap image;
    m_jpeg->DecodeSource(&stream, &image, 32);
    if (image.Depth() != 32) return;
    const int32_t width = std::min(image.Width(), record.width);
    const int32_t height = std::min(image.Height(), record.height);
    for (int32_t y = 0; y < height; ++y) std::memcpy(m_rows[y] + m_rowX, image.RowTable()[y], 4 * size_t(width));
}

/*
 * Keeps the size, depth and alpha flag a decoder asks for and throws to end the decode; a later
 * orientation note may swap the sides.
 */
#include "bitmap/HeaderBitmap.h"

#include "bitmap/Orientation.h"

CHeaderBitmap::~CHeaderBitmap() = default;

void CHeaderBitmap::AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha)
{
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_alpha = alpha;
    m_recorded = true;
    m_turnNoted = false;
    throw CStop();
}

void CHeaderBitmap::NoteOrientation(int32_t orientation)
{
    if (!m_recorded || m_turnNoted) return;
    // Set even for an orientation that swaps nothing, so an upright first note also blocks later
    // ones.
    m_turnNoted = true;
    // A 640 x 480 recording becomes 480 x 640 here.
    if (orientation >= ORIENT_TRANSPOSE && orientation <= ORIENT_TURN_CCW) {
        const int32_t w = m_width;
        m_width = m_height;
        m_height = w;
    }
}

#pragma once
// Turning and flipping a decoded bitmap into the orientation it is meant to
// be shown in.

#include <cstdint>

class CBitmapBase;

// The eight orientations of EXIF and TIFF: how the stored rows must be
// turned for display. The names say where the stored first row and first
// column end up.
enum : int32_t {
    ORIENT_NONE = 1,         // row 0 top, column 0 left
    ORIENT_FLIP_X = 2,       // column 0 right
    ORIENT_TURN_180 = 3,     // row 0 bottom, column 0 right
    ORIENT_FLIP_Y = 4,       // row 0 bottom
    ORIENT_TRANSPOSE = 5,    // row 0 left, column 0 top
    ORIENT_TURN_CW = 6,      // row 0 right, column 0 top: turn 90 degrees clockwise
    ORIENT_TRANSVERSE = 7,   // row 0 right, column 0 bottom
    ORIENT_TURN_CCW = 8,     // row 0 left, column 0 bottom: turn 90 degrees anticlockwise
};

// Rewrites bitmap (depth 8 or 32) so that its row 0 is the top row as
// displayed. Flips (2, 3, 4) work in place through the row table; the turns
// (5 to 8) re-create the bitmap at the exchanged width and height, with the
// same depth, alpha flag and palette, through its own Create (so the size
// limit applies; at depth 32 the packed size is the same). Any other value,
// and any other depth, leaves the bitmap as it is. Raises DERR_NO_MEMORY when
// the copy a turn works from cannot be had.
void ApplyOrientation(CBitmapBase* bitmap, int32_t orientation);

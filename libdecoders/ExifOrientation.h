#pragma once
// The Orientation tag of a JPEG file's EXIF data, read without trusting a
// single length or offset in it.

#include <cstddef>
#include <cstdint>

// Walks the markers of JPEG data from its start (SOI) up to the first scan
// and reads the Orientation of the first APP1 segment that begins with
// "Exif\0\0". Returns 1 to 8, or 0 when there is none or anything on the way
// is malformed: a damaged EXIF block never stops a decode.
int32_t JpegExifOrientation(const uint8_t* data, size_t size);

// The Orientation (tag 0x0112, SHORT) of the first image directory of
// TIFF-structured data (the EXIF block after its "Exif\0\0"): 1 to 8, or 0.
int32_t TiffStructureOrientation(const uint8_t* data, size_t size);

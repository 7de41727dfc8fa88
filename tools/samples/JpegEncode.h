#pragma once
// JPEG writing through libjpeg, for the samples, the tests and the benchmarks.

#include <cstdint>
#include <vector>

enum class JpegStore {
    Grey,   // input 1 byte a pixel
    YCbCr,  // input red, green, blue; stored with the colour transform
    Rgb,    // input red, green, blue; stored as RGB, no transform
    Cmyk,   // input C, M, Y, K
    Ycck,   // input C, M, Y, K; stored as YCCK
    Other,  // input and stored as JpegOptions::components channels, no colour space
};

struct JpegOptions {
    JpegStore store = JpegStore::YCbCr;
    int quality = 90;
    // Sampling of the first component; the others stay at 1 x 1.
    int hSamp = 2;
    int vSamp = 2;
    bool progressive = false;
    bool arithmetic = false;
    // Hundreds of scans: every AC coefficient of every component on its own,
    // in three steps of successive approximation.
    bool exhaustiveScans = false;
    int restartRows = 0;
    int components = 2;  // for JpegStore::Other
    // 1 to 8: an APP1 "Exif" segment (in place of the JFIF one, as cameras
    // write) whose first directory holds this Orientation. 0: none.
    int exifOrientation = 0;
    bool exifBigEndian = false;
    // CMYK and YCCK: the Adobe APP14 segment, which the library writes by
    // default and which says (to readers) that the ink bytes are inverted,
    // as Photoshop stores them. The bytes are written as given either way.
    bool adobeMarker = true;
};

// The body of an APP1 "Exif" segment: "Exif\0\0", then TIFF-structured data
// whose first directory holds a Make entry and the Orientation (SHORT).
std::vector<uint8_t> ExifOrientationBlock(int orientation, bool bigEndian);

// pixels: rows top first, tightly packed, channels as the store says.
// Gives an empty vector when the library refuses the parameters.
std::vector<uint8_t> EncodeJpeg(int32_t width, int32_t height, const std::vector<uint8_t>& pixels,
                                const JpegOptions& options = {});

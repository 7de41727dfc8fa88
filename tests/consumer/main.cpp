// Decodes the file named on the command line and prints its size as WxH.

#include <cstdio>

#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/TextException.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 64;
    }
    CMemDibBitmap bitmap;
    try {
        CAutoDetectDecoder decoder;
        decoder.DecodeFile(argv[1], &bitmap, 32);
    } catch (const CTextException& e) {
        std::fprintf(stderr, "%s", e.GetText());
        return e.GetCode();
    }
    std::printf("%dx%d\n", bitmap.Width(), bitmap.Height());
    return 0;
}

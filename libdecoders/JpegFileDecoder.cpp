#include "libdecoders/JpegFileDecoder.h"

#include "framework/TextException.h"

CJpegFileDecoder::CJpegFileDecoder() = default;

CJpegFileDecoder::~CJpegFileDecoder() = default;

void CJpegFileDecoder::DoDecode() { RaiseError(DERR_UNSUPPORTED, "This format is not built yet."); }

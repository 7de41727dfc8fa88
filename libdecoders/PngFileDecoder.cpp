#include "libdecoders/PngFileDecoder.h"

#include "framework/TextException.h"

CPngFileDecoder::CPngFileDecoder() = default;

CPngFileDecoder::~CPngFileDecoder() = default;

void CPngFileDecoder::DoDecode() { RaiseError(DERR_UNSUPPORTED, "This format is not built yet."); }

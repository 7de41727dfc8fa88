#include "decoders/BmpFileDecoder.h"

#include "framework/TextException.h"

CBmpFileDecoder::CBmpFileDecoder() = default;

CBmpFileDecoder::~CBmpFileDecoder() = default;

void CBmpFileDecoder::DoDecode() { RaiseError(DERR_UNSUPPORTED, "This format is not built yet."); }

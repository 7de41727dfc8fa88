#include "libdecoders/TiffFileDecoder.h"

#include "framework/TextException.h"

CTiffFileDecoder::CTiffFileDecoder() = default;

CTiffFileDecoder::~CTiffFileDecoder() = default;

void CTiffFileDecoder::DoDecode() { RaiseError(DERR_UNSUPPORTED, "This format is not built yet."); }

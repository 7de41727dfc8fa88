#include "decoders/TargaDecoder.h"

#include "framework/TextException.h"

CTargaDecoder::CTargaDecoder() = default;

CTargaDecoder::~CTargaDecoder() = default;

void CTargaDecoder::DoDecode() { RaiseError(DERR_UNSUPPORTED, "This format is not built yet."); }

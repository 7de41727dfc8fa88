#include "decoders/MacPictDecoder.h"

#include "framework/TextException.h"

CMacPictDecoder::CMacPictDecoder(CJpegFileDecoder* jpeg) : m_jpeg(jpeg), m_version(0) {}

CMacPictDecoder::~CMacPictDecoder() = default;

void CMacPictDecoder::DoDecode() { RaiseError(DERR_UNSUPPORTED, "This format is not built yet."); }

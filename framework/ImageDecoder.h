#pragma once
// Base of every decoder, and the decode-from-file pipeline.

#include <cstddef>
#include <cstdint>

class CByteSource;
class CBitmapBase;

class CImageDecoder {
public:
    CImageDecoder();
    CImageDecoder(const CImageDecoder&) = delete;
    CImageDecoder& operator=(const CImageDecoder&) = delete;
    // Frees the process-wide trace file name: tracing stops once any decoder
    // has been destroyed, until a name is set again.
    virtual ~CImageDecoder();

    // Maps the file at path, decodes it into bitmap and unmaps it again.
    // requestedDepth: 0 (the decoder chooses 8 or 32), 8 or 32.
    virtual void DecodeFile(const char* path, CBitmapBase* bitmap, int32_t requestedDepth);
    // Decodes an open source whose cursor stands at the first byte.
    virtual void DecodeSource(CByteSource* source, CBitmapBase* bitmap, int32_t requestedDepth);

protected:
    virtual void DoDecode();

    // Refuses with DERR_UNSUPPORTED a requested depth other than 0, 8 or 32.
    // Every entry point calls it first, before it traces or detects anything.
    static void CheckRequestedDepth(int32_t requestedDepth);

    // A requested depth of 0 becomes 8 for sources of at most 8 bits per
    // pixel and 32 otherwise; any other request stays as it is.
    int32_t ChooseTargetBpp(int32_t sourceBpp);

    // The one heap block a DoDecode may hold; the pipeline frees it after
    // every DoDecode, however it ends. Returns null when out of memory.
    void* AllocScratch(size_t bytes);

    CByteSource* m_source;
    CBitmapBase* m_bitmap;
    void* m_scratch;
    int32_t m_requestedDepth;
    int32_t m_decoding;

private:
    void FreeScratch();
};

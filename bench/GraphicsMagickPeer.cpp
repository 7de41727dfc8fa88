/*
 * Decodes an image in memory to BGRA bytes through GraphicsMagick functions looked up at run time.
 * Both public functions go through one table of pointers, which the first call to either fills by
 * loading the library; a failed load is remembered and not tried again. Built without the
 * GraphicsMagick headers, both simply return false.
 */
#include "GraphicsMagickPeer.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#if DIBDECODE_HAVE_GRAPHICSMAGICK
#include <dlfcn.h>
#include <magick/api.h>
#endif

namespace {

#if DIBDECODE_HAVE_GRAPHICSMAGICK
struct GmApi {
    // decltype takes the signature from the header without referring to the function itself, so no
    // link dependency arises. The pointers may be called only when ok is set, which means that all
    // of them were found.
    decltype(&InitializeMagick) initialize = nullptr;
    decltype(&CloneImageInfo) cloneInfo = nullptr;
    decltype(&DestroyImageInfo) destroyInfo = nullptr;
    decltype(&GetExceptionInfo) getException = nullptr;
    decltype(&DestroyExceptionInfo) destroyException = nullptr;
    decltype(&BlobToImage) blobToImage = nullptr;
    decltype(&DispatchImage) dispatch = nullptr;
    decltype(&DestroyImage) destroyImage = nullptr;
    bool ok = false;
};

const GmApi& Api()
{
    static const GmApi api = [] {
        GmApi a;
        // One thread, as our decoders use.
        setenv("OMP_NUM_THREADS", "1", 0);
        // With RTLD_DEEPBIND, the library's internal calls to names such as CloneImageInfo reach
        // its own functions and not ImageMagick's. The handle is kept open, so the pointers stay
        // valid until the process ends.
        void* lib = dlopen("libGraphicsMagick-Q16.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!lib) return a;
        auto get = [lib](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name)); return fn != nullptr; };
        a.ok = get(a.initialize, "InitializeMagick") && get(a.cloneInfo, "CloneImageInfo") &&
               get(a.destroyInfo, "DestroyImageInfo") && get(a.getException, "GetExceptionInfo") &&
               get(a.destroyException, "DestroyExceptionInfo") && get(a.blobToImage, "BlobToImage") &&
               get(a.dispatch, "DispatchImage") && get(a.destroyImage, "DestroyImage");
        if (a.ok) a.initialize(nullptr);
        return a;
    }();
    return api;
}
#endif

}  // namespace

bool GraphicsMagickAvailable()
{
#if DIBDECODE_HAVE_GRAPHICSMAGICK
    return Api().ok;
#else
    return false;
#endif
}

bool GraphicsMagickDecode(const uint8_t* bytes, size_t size, const char* format, uint8_t* out, size_t outBytes)
{
#if DIBDECODE_HAVE_GRAPHICSMAGICK
    const GmApi& api = Api();
    if (!api.ok) return false;
    ExceptionInfo exception;
    api.getException(&exception);
    ImageInfo* info = api.cloneInfo(nullptr);
    std::strncpy(info->magick, format, sizeof info->magick - 1);
    Image* image = api.blobToImage(info, bytes, size, &exception);
    bool ok = false;
    // A smaller image passes and leaves the rest of out untouched; a larger one is refused before
    // anything is written.
    if (image && size_t(image->columns) * image->rows * 4 <= outBytes)
        ok = api.dispatch(image, 0, 0, image->columns, image->rows, "BGRA", CharPixel, out, &exception) != 0;
    if (image) api.destroyImage(image);
    api.destroyInfo(info);
    api.destroyException(&exception);
    return ok;
#else
    (void)bytes, (void)size, (void)format, (void)out, (void)outBytes;
    return false;
#endif
}

// The module links the system's shared libtiff, which stays loaded when the
// host unloads the module. The TIFF decoder leaves its error and warning
// handlers installed in libtiff after every decode; once the module is gone
// they would point into unmapped code, and the next TIFF error anywhere in
// the host process would jump there. So on unload libtiff gets back the
// handlers it had when the module came, unless someone has installed others
// since, which stay.

#include <tiffio.h>

#include "libdecoders/TiffMemory.h"

namespace {

TIFFErrorHandler g_errorBefore = nullptr;
TIFFErrorHandler g_warningBefore = nullptr;

// libtiff has no getter: setting returns the previous handler, which goes
// straight back.
__attribute__((constructor)) void RememberTiffHandlers()
{
    g_errorBefore = TIFFSetErrorHandler(nullptr);
    TIFFSetErrorHandler(g_errorBefore);
    g_warningBefore = TIFFSetWarningHandler(nullptr);
    TIFFSetWarningHandler(g_warningBefore);
}

__attribute__((destructor)) void RestoreTiffHandlers()
{
    const TIFFErrorHandler error = TIFFSetErrorHandler(g_errorBefore);
    if (error != TiffErrorHandler) TIFFSetErrorHandler(error);
    const TIFFErrorHandler warning = TIFFSetWarningHandler(g_warningBefore);
    if (warning != TiffWarningHandler) TIFFSetWarningHandler(warning);
}

}  // namespace

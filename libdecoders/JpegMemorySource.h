#pragma once
// The JPEG library's source manager over data in memory. Glue for the JPEG
// decoder; this header brings in the library's header and is not included by
// the public headers.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// Aims the record's source manager at length bytes from data, allocating the
// manager from the record's permanent pool the first time. The allocation can
// fail through the record's error manager, so call it where that is handled.
void SetJpegMemorySource(j_decompress_ptr cinfo, const JOCTET* data, size_t length);

// Reached only when the data is used up: warns "Premature end of JPEG file"
// and hands the library an end-of-image marker, again on every further call.
boolean FillJpegInput(j_decompress_ptr cinfo);

// Moves the input on by count bytes, stopping at the end of the data.
void SkipJpegInput(j_decompress_ptr cinfo, long count);

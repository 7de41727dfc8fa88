#include "tools/samples/Samples.h"

std::vector<SampleFile> JpegSamples() { return {}; }

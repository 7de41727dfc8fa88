#include "tools/samples/Samples.h"

std::vector<SampleFile> PngSamples() { return {}; }

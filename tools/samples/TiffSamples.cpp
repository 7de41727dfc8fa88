#include "tools/samples/Samples.h"

std::vector<SampleFile> TiffSamples() { return {}; }

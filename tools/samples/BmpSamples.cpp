#include "tools/samples/Samples.h"

std::vector<SampleFile> BmpSamples() { return {}; }

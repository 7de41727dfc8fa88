#include "tools/samples/Samples.h"

std::vector<SampleFile> PictSamples() { return {}; }

#include "tools/samples/Samples.h"

std::vector<SampleFile> TgaSamples() { return {}; }

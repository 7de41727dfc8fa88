// Writes the project's sample images into a folder.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/samples/Samples.h"

// Returns 64 for wrong usage and 1 at the first file that fails, leaving those already written in
// place.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 64;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    // An existing folder is fine; a creation error is not reported here but shows up when a file
    // cannot be opened.
    std::filesystem::create_directories(dir, ec);
    int count = 0;
    for (const auto& s : AllSamples()) {
        std::ofstream out(dir / s.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(s.bytes.data()), std::streamsize(s.bytes.size()));
        // Also catches a failed open, which leaves the stream in a failed state.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / s.name).string().c_str());
            return 1;
        }
        ++count;
    }
    std::printf("%d sample files written to %s\n", count, dir.string().c_str());
    return 0;
}

#pragma once
// dibdecode -o DIR INPUT...: many files decoded on worker threads.

#include <string>
#include <vector>

#include "tools/ImageWriters.h"

struct DecodeSettings {
    int depth = 32;
    bool autoOrient = false;
    // The box of --thumbnail or --fit; 0 x 0 for none.
    int maxWidth = 0;
    int maxHeight = 0;
    bool crop = false;  // --crop: fill the box and cut the centre
    bool colourManagement = false;  // --colour srgb
};

struct BatchSettings {
    std::string outputDir;
    OutputKind kind = OutputKind::Png;
    unsigned jobs = 0;  // 0: one per processor
    bool force = false;
};

// Exit statuses of a batch run besides the shared ones (64 usage, 73 when
// DIR cannot be made).
constexpr int kExitSomeFailed = 1;

// Each INPUT that is a folder is walked for files (subfolders too, hidden
// names and symbolic links to folders left out); its
// files land in DIR under their paths below that folder, so that two
// folders' photos of the same name stay apart. Any other INPUT lands in DIR
// under its own name. The extension becomes the output kind's. When two
// inputs would still be written to the same file, the first in order (INPUTs
// as given, folder contents sorted by path) gets it and every later one is a
// failure: no output is overwritten from the same run, and an existing file
// only with force. Returns 0 when every input was decoded and written,
// kExitSomeFailed otherwise, or 73 when DIR cannot be made.
int RunBatch(const std::vector<std::string>& inputs, const DecodeSettings& decode, const BatchSettings& batch);

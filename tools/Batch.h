#pragma once
// dibdecode -o DIR INPUT...: many files decoded on worker threads; and what
// the single-file forms share with it (reading the reason of a failure,
// writing an output whole).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ImageWriters.h"

class CImageDecoder;
class CMemDibBitmap;
class CTextException;

struct DecodeSettings {
    int depth = 32;
    int page = 0;  // the page (TIFF directory) to decode, 0 the first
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
    WriteOptions write;
    unsigned jobs = 0;  // 0: one per processor
    bool force = false;
    // --name: the output's name without its extension, %s standing for the
    // input's name without extension and %e for its extension; empty: "%s".
    std::string nameTemplate;
    // What the workers' pictures may take at once; 0: half the machine's
    // memory.
    int64_t memoryBudget = 0;
};

// Where a decoder's warnings about the file it reads go in this tool:
// "dibdecode: FILE: text" on standard error, the line written in one call so
// that the lines of parallel workers never mix. Each decoder has its own,
// which must outlive its decodes. Over the progress bar the line clears the
// bar first; the bar is drawn again below at its next tick. The same warning
// twice in a row for one file (the header read before a decode meets it too)
// is said once.
class CWarningLines {
public:
    explicit CWarningLines(bool overBar = false) : m_overBar(overBar) {}
    CWarningLines(const CWarningLines&) = delete;
    CWarningLines& operator=(const CWarningLines&) = delete;
    void Attach(CImageDecoder& decoder);
    // The file the next warnings are about, as the user named it; the
    // string is held, not copied, and must outlive those decodes.
    void SetFile(const std::string& file);

private:
    static void Say(void* context, const char* text);

    const std::string* m_file = nullptr;
    std::string m_last;
    bool m_overBar;
};

// Exit statuses besides the decoder's codes.
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 64;
constexpr int kExitCantCreate = 73;

// A --name template is valid: only %s, %e and %% after a percent sign, no
// folder separators, not empty.
bool ValidNameTemplate(const std::string& name);

// The text of a decode's failure for the user: the library's line without
// its newline, or for a file that could not be opened, why (no such file,
// permission denied, a folder, an empty file, not a regular file).
std::string FailureText(const CTextException& e, const std::string& input);

// Writes bitmap to path whole or not at all (see COutputFile). Without
// replace an existing file stays. False with the reason in why ("cannot
// write: " and the system's error, without the path) and the system's error
// number in error (0 for a failure of the writer's own).
bool WriteOutput(const std::string& path, const CMemDibBitmap& bitmap, OutputKind kind, const WriteOptions& options,
                 bool replace, std::string& why, int* error = nullptr);

// Each INPUT that is a folder is walked for files (subfolders too, hidden
// names and symbolic links to folders left out); its files land in DIR
// under their paths below that folder, so that two folders' photos of the
// same name stay apart. Any other INPUT lands in DIR under its own name. The
// name is the --name template's, the extension the output kind's. When two
// inputs would still be written to the same file, the first in order (INPUTs
// as given, folder contents sorted by path) gets it and every later one is a
// failure: no output is overwritten from the same run, and an existing file
// only with force. Files of no known format found in a walked folder are
// counted apart and fail nothing. Every output appears whole or not at all;
// the first full disk stops the run. Returns 0 when every input was decoded
// and written, kExitSomeFailed otherwise, or 73 when DIR cannot be made or
// the disk is full.
int RunBatch(const std::vector<std::string>& inputs, const DecodeSettings& decode, const BatchSettings& batch);

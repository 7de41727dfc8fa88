#pragma once
// The conformance corpus's manifest (manifest.tsv beside the files), read by
// the names in its header line, so that a column added or moved there breaks
// no reader. Shared by the corpus test and both test hosts; standard library
// only.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

struct CorpusEntry {
    std::string file;     // path below the corpus folder
    std::string kind;     // "BMP", ... as FormatName gives it
    std::string expect;   // "ok" or "err:CODE"
    int32_t width = 0;    // of an ok row
    int32_t height = 0;
    bool alpha = false;
    std::string compare;  // "bgra", "bgr" or "none": how the reference is compared
    std::string note;

    bool Ok() const { return expect == "ok"; }
    // Pixels that come from JPEG data: JPEG files, and PICT files with
    // QuickTime JPEG images, which the notes name.
    bool HoldsJpeg() const { return kind == "JPEG" || note.find("QuickTime JPEG") != std::string::npos; }
    // The code of an error row (0 for an ok row).
    int32_t ExpectedCode() const { return expect.rfind("err:", 0) == 0 ? std::atoi(expect.c_str() + 4) : 0; }
};

// GoogleTest names a parameterised case by its file.
inline void PrintTo(const CorpusEntry& e, std::ostream* os) { *os << e.file; }

inline std::vector<std::string> SplitManifestLine(const std::string& line)
{
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) cells.push_back(cell);
    return cells;
}

// The rows of dir/manifest.tsv; empty when there is none.
inline std::vector<CorpusEntry> ReadCorpusManifest(const std::string& dir)
{
    std::vector<CorpusEntry> rows;
    std::ifstream in(dir + "/manifest.tsv", std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return rows;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> header = SplitManifestLine(line);
    auto col = [&](const char* name) {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        return size_t(-1);
    };
    const size_t cFile = col("file"), cKind = col("kind"), cExpect = col("expect"), cW = col("width"),
                 cH = col("height"), cAlpha = col("alpha"), cCompare = col("compare"), cNote = col("note");
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::vector<std::string> cells = SplitManifestLine(line);
        auto get = [&](size_t c) { return c < cells.size() ? cells[c] : std::string(); };
        CorpusEntry r;
        r.file = get(cFile);
        r.kind = get(cKind);
        r.expect = get(cExpect);
        r.width = std::atoi(get(cW).c_str());
        r.height = std::atoi(get(cH).c_str());
        r.alpha = get(cAlpha) == "1";
        r.compare = get(cCompare);
        r.note = get(cNote);
        rows.push_back(r);
    }
    return rows;
}

#include "tools/Batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "bitmap/HeaderBitmap.h"
#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/ImageDecoder.h"
#include "framework/TextException.h"
#include "tools/SizeLimit.h"
#include "tools/ToolSystem.h"

namespace fs = std::filesystem;

bool ValidNameTemplate(const std::string& name)
{
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == '%') {
            if (i + 1 >= name.size() || std::strchr("se%", name[i + 1]) == nullptr) return false;
            ++i;
        }
    return true;
}

void CWarningLines::Attach(CImageDecoder& decoder) { decoder.SetWarningHandler(&CWarningLines::Say, this); }

void CWarningLines::SetFile(const std::string& file)
{
    m_file = &file;
    m_last.clear();
}

void CWarningLines::Say(void* context, const char* text)
{
    auto* self = static_cast<CWarningLines*>(context);
    // Called from inside the decoding library: nothing may raise from here.
    try {
        if (self->m_last == text) return;
        self->m_last = text;
    } catch (...) {
        self->m_last.clear();
    }
    // One call, which holds the stream's lock for the whole line.
    std::fprintf(stderr, "%sdibdecode: %s: %s\n", self->m_overBar ? "\r\033[K" : "", self->m_file ? self->m_file->c_str() : "-", text);
}

namespace {

// The decoder's messages can end in a line end, and the report adds its own, which would leave
// empty lines in the list.
std::string WithoutNewline(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Why a file the library could not open could not be opened, in the words a
// shell would use; empty when nothing is found wrong with it.
std::string OpenProblem(const std::string& input)
{
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return "no such file";
        if (ec == std::errc::permission_denied) return "permission denied";
        return ec.message();
    }
    if (fs::is_directory(status)) return "is a folder: use -o DIR to decode the files in it";
    if (!fs::is_regular_file(status)) return "not a regular file";
    const uintmax_t size = fs::file_size(input, ec);
    if (!ec && size == 0) return "empty file";
    if (!ec && size > uintmax_t(INT32_MAX)) return "2 GiB or larger, more than an image may be";
    std::FILE* f = std::fopen(input.c_str(), "rb");
    if (!f) return errno == EACCES ? "permission denied" : SystemErrorText(errno);
    std::fclose(f);
    return {};
}

}  // namespace

std::string FailureText(const CTextException& e, const std::string& input)
{
    const std::string text = WithoutNewline(e.GetText());
    static const char kOpening[] = "Decoder error: Opening ";
    if (text.compare(0, sizeof kOpening - 1, kOpening) == 0) {
        if (input == "-") return "standard input is empty";
        const std::string why = OpenProblem(input);
        if (!why.empty()) return why;
    }
    return text;
}

bool WriteOutput(const std::string& path, const CMemDibBitmap& bitmap, OutputKind kind, const WriteOptions& options,
                 bool replace, std::string& why, int* error)
{
    if (error) *error = 0;
    COutputFile out;
    int err = 0;
    if (!out.Open(path, err)) {
        if (error) *error = err;
        why = "cannot create: " + SystemErrorText(err);
        return false;
    }
    std::string writer;
    if (!WriteBitmap(out.Stream(), bitmap, kind, &writer, options)) {
        err = out.WriteError();
        out.Discard();
    } else if (!out.Commit(replace, err)) {
        // err says why: the flush, the sync or the move failed.
    } else {
        return true;
    }
    if (error) *error = err;
    if (err == EEXIST) why = "exists (--force overwrites it)";
    else if (err) why = "cannot write: " + SystemErrorText(err);
    else why = "cannot write" + (writer.empty() ? std::string() : ": " + writer);
    return false;
}

namespace {

struct Item {
    std::string input;  // as the user would name it
    fs::path output;
    bool walked = false;  // found in a folder, not named
    bool done = false;
    bool ok = false;
    bool notImage = false;
    bool noSpace = false;
    int writeError = 0;  // the system's, when the output failed
    int code = 0;
    std::string message;
    std::string hint;
    int32_t format = FORMAT_UNKNOWN;

    void Fail(int c, std::string text)
    {
        done = true;
        ok = false;
        code = c;
        message = std::move(text);
    }
};

// What the workers' pictures take at once. A job waits until its estimate
// fits beside the others'; one larger than the whole budget waits until
// nothing else runs, and then runs alone.
class CMemoryBudget {
public:
    explicit CMemoryBudget(int64_t total) : m_total(total) {}
    void Take(int64_t bytes)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // A job larger than the budget leaves no room beside it either.
        m_freed.wait(hold, [&] { return m_used == 0 || m_used + bytes <= m_total; });
        m_used += bytes;
    }
    void Give(int64_t bytes)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_used -= bytes;
        }
        m_freed.notify_all();
    }

private:
    const int64_t m_total;
    int64_t m_used = 0;
    std::mutex m_lock;
    std::condition_variable m_freed;
};

class CBudgetHold {
public:
    CBudgetHold(CMemoryBudget& budget, int64_t bytes) : m_budget(budget), m_bytes(bytes) { m_budget.Take(m_bytes); }
    ~CBudgetHold() { m_budget.Give(m_bytes); }
    CBudgetHold(const CBudgetHold&) = delete;
    CBudgetHold& operator=(const CBudgetHold&) = delete;

private:
    CMemoryBudget& m_budget;
    int64_t m_bytes;
};

int64_t DefaultBudget()
{
    int64_t half = PhysicalMemory() / 2;
    if (half <= 0) half = int64_t(2) << 30;
    // A 32-bit process has 2 GiB of address space for everything.
    if (sizeof(void*) < 8) half = std::min<int64_t>(half, int64_t(1) << 30);
    return half;
}

// Compares the folders themselves and not their spelling, so "out", "./out" and a link to it are
// the same. On an error the answer is false.
bool SameFolder(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// The regular files below root, as paths relative to it, sorted so that the
// order (and with it which of two clashing files wins) never depends on the
// file system. Folders that cannot be read become failed items. Left out:
// hidden entries (names starting with a dot), DIR itself should it lie inside
// root, and symbolic links to folders, which could lead round in a circle.
void WalkFolder(const fs::path& root, const fs::path& outputDir, std::vector<fs::path>& files, std::vector<Item>& failures)
{
    // A list of folders still to read takes the place of recursion, and the empty path stands for
    // root itself. The order in which they are read doesn't matter, as the files are sorted at the
    // end.
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        const fs::path rel = pending.back();
        pending.pop_back();
        const fs::path folder = rel.empty() ? root : root / rel;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            // Errors about a single entry have their own variable. In ec they would end the loop
            // and mark the whole folder as unreadable.
            std::error_code kind;
            const fs::path name = entry.path().filename();
            // Hidden entries are the system's and other programs' (.DS_Store,
            // .thumbnails, a build stamp), not pictures someone put there.
            if (name.string().front() == '.') continue;
            const fs::path sub = rel / name;
            if (entry.is_directory(kind)) {
                // is_directory follows links, so links have to be asked for separately. The check
                // for the output folder works because RunBatch creates it before the walk.
                if (entry.is_symlink(kind) || SameFolder(entry.path(), outputDir)) continue;
                pending.push_back(sub);
            } else if (entry.is_regular_file(kind)) {
                files.push_back(sub);
            }
        }
        // Reached when the folder can't be opened and also when reading breaks off midway. Files
        // found up to then stay in the list.
        if (ec) {
            Item failed;
            failed.input = folder.string();
            failed.Fail(ec == std::errc::permission_denied ? DERR_ACCESS_DENIED : DERR_CANNOT_OPEN,
                        "cannot read the folder: " + ec.message());
            failures.push_back(std::move(failed));
        }
    }
    // Paths compare name by name, not character by character: "a/b" comes before "a-b", though as
    // plain text it would come after.
    std::sort(files.begin(), files.end());
}

// The output for rel (a path below a walked folder, or a file's name) in
// DIR: its folders, the template's name and the kind's extension.
fs::path OutputFor(const fs::path& outputDir, const fs::path& rel, const BatchSettings& batch)
{
    const std::string stem = rel.stem().string();
    std::string ext = rel.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const std::string& name = batch.nameTemplate.empty() ? std::string("%s") : batch.nameTemplate;
    std::string made;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%' || i + 1 >= name.size()) {
            made += name[i];
            continue;
        }
        const char c = name[++i];
        made += c == 's' ? stem : c == 'e' ? ext : std::string(1, c);
    }
    return outputDir / rel.parent_path() / (made + "." + OutputKindExtension(batch.kind));
}

std::vector<Item> PlanItems(const std::vector<std::string>& inputs, const BatchSettings& batch)
{
    const fs::path outputDir = batch.outputDir;
    std::vector<Item> items;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (fs::is_directory(input, ec)) {
            std::vector<fs::path> files;
            std::vector<Item> failures;
            WalkFolder(input, outputDir, files, failures);
            for (const fs::path& rel : files) {
                Item item;
                item.input = (fs::path(input) / rel).string();
                item.output = OutputFor(outputDir, rel, batch);
                item.walked = true;
                items.push_back(std::move(item));
            }
            for (Item& f : failures) items.push_back(std::move(f));
        } else {
            // Missing files and the like go through the decoder, and the
            // failure says what is wrong with them.
            Item item;
            item.input = input;
            item.output = OutputFor(outputDir, fs::path(input).filename(), batch);
            items.push_back(std::move(item));
        }
    }

    std::map<std::string, size_t> claimed;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (item.done) continue;
        const std::string key = item.output.lexically_normal().string();
        const auto [at, fresh] = claimed.emplace(key, i);
        std::error_code ec;
        if (!fresh)
            item.Fail(kExitCantCreate, item.output.string() + " is written from " + items[at->second].input + " already");
        else if (!batch.force && fs::exists(item.output, ec))
            item.Fail(kExitCantCreate, item.output.string() + " exists (--force overwrites it)");
    }
    return items;
}

// A bitmap's packed size and about as much again in library buffers: what a
// decode of this header may hold at its peak. No bitmap held whole exceeds
// the size limit (a larger one is refused at once, and a reduced picture
// that streams holds less), so neither does the estimate's half.
int64_t DecodeEstimate(const CHeaderBitmap& header)
{
    const int64_t width = std::max(header.Width(), 0), height = std::max(header.Height(), 0);
    const uint16_t depth = header.Depth() ? header.Depth() : 32;
    const int64_t stride = CBitmapBase::StrideFor(width, depth);
    // Sides near 2^31 would take the product past 64 bits.
    const int64_t limit = BitmapSizeLimit();
    const int64_t packed = stride > 0 && height > limit / stride ? limit : CBitmapBase::PackedSize(width, height, depth);
    return 2 * std::min(packed, limit);
}

void DecodeItem(Item& item, CAutoDetectDecoder& decoder, const DecodeSettings& decode, const BatchSettings& batch,
                CMemoryBudget& budget, std::mutex& folders)
{
    auto failDecode = [&](const CTextException& e) {
        item.Fail(e.GetCode(), FailureText(e, item.input));
        item.hint = TooLargeHint(e);
        // A text file beside the photos is no failure of the run.
        item.notImage = item.walked && e.GetCode() == DERR_UNKNOWN_FORMAT;
    };
    try {
        // The header, read at full size whatever the box (a picture that is
        // reduced whole is held at full size first), says what the decode
        // will take.
        CHeaderBitmap header;
        try {
            decoder.SetMaxSize(0, 0);
            decoder.ReadHeaderFile(item.input.c_str(), &header, decode.depth);
            decoder.SetMaxSize(decode.maxWidth, decode.maxHeight);
        } catch (const CTextException& e) {
            decoder.SetMaxSize(decode.maxWidth, decode.maxHeight);
            failDecode(e);
            return;
        }
        CBudgetHold hold(budget, DecodeEstimate(header));
        CMemDibBitmap bitmap;
        try {
            decoder.DecodeFile(item.input.c_str(), &bitmap, decode.depth);
            item.format = decoder.LastFormat();
        } catch (const CTextException& e) {
            failDecode(e);
            return;
        }
        {
            // Two workers may make the same subfolder at once.
            std::lock_guard<std::mutex> lock(folders);
            std::error_code ec;
            fs::create_directories(item.output.parent_path(), ec);
        }
        std::string why;
        if (!WriteOutput(item.output.string(), bitmap, batch.kind, batch.write, batch.force, why, &item.writeError)) {
            item.noSpace = IsNoSpace(item.writeError);
            item.Fail(kExitCantCreate, item.output.string() + ": " + why);
            return;
        }
        item.done = item.ok = true;
    } catch (const CTextException& e) {
        item.Fail(e.GetCode(), WithoutNewline(e.GetText()));
    } catch (const std::exception& e) {
        item.Fail(DERR_NO_MEMORY, e.what());
    }
}

// "[#####-----] 12/100  34.5 files/s  0:03", as wide as the terminal; the
// rate counts the files this run worked on (worked of them so far), not
// those refused before it started.
void DrawProgress(size_t done, size_t total, size_t worked, double seconds)
{
    char text[96];
    const double rate = seconds > 0 ? double(worked) / seconds : 0.0;
    const long whole = long(seconds);
    std::snprintf(text, sizeof text, " %zu/%zu  %.1f files/s  %ld:%02ld", done, total, rate, whole / 60, whole % 60);
    const int columns = std::min(TerminalColumns(), 200);
    const int room = columns - 1 - int(std::strlen(text)) - 2;
    char bar[256];
    int n = 0;
    bar[n++] = '\r';
    if (room >= 10) {
        const int filled = total ? int(double(room) * double(done) / double(total)) : room;
        bar[n++] = '[';
        for (int i = 0; i < room; ++i) bar[n++] = i < filled ? '#' : '-';
        bar[n++] = ']';
    }
    bar[n] = '\0';
    std::fprintf(stderr, "%s%s\033[K", bar, text);
    std::fflush(stderr);
}

}  // namespace

int RunBatch(const std::vector<std::string>& inputs, const DecodeSettings& decode, const BatchSettings& batch)
{
    const auto start = std::chrono::steady_clock::now();
    {
        std::error_code made, ec;
        fs::create_directories(batch.outputDir, made);
        if (!fs::is_directory(batch.outputDir, ec)) {
            const bool taken = fs::exists(fs::symlink_status(batch.outputDir, ec));
            std::fprintf(stderr, "dibdecode: %s: %s\n", batch.outputDir.c_str(),
                         taken ? "exists and is not a folder"
                               : ("cannot create the folder: " + (made ? made.message() : std::string("unknown error"))).c_str());
            return kExitCantCreate;
        }
    }

    std::vector<Item> items = PlanItems(inputs, batch);
    size_t pending = 0;
    for (const Item& item : items) pending += item.done ? 0 : 1;

    unsigned workers = batch.jobs ? batch.jobs : std::max(1u, std::thread::hardware_concurrency());
    workers = unsigned(std::min<size_t>(workers, pending));
    const bool progress = StderrIsTerminal();
    // Each worker's decoder says its warnings through its own, which
    // outlives it.
    std::vector<std::unique_ptr<CWarningLines>> warnings;
    // Made here and destroyed only after every worker is done: a decoder's
    // destructor clears the trace file name, which the others still use.
    std::vector<std::unique_ptr<CAutoDetectDecoder>> decoders;
    try {
        for (unsigned i = 0; i < workers; ++i) {
            warnings.push_back(std::make_unique<CWarningLines>(progress));
            decoders.push_back(std::make_unique<CAutoDetectDecoder>());
            warnings.back()->Attach(*decoders.back());
            decoders.back()->SetAutoOrient(decode.autoOrient);
            decoders.back()->SetMaxSize(decode.maxWidth, decode.maxHeight);
            decoders.back()->SetCrop(decode.crop);
            decoders.back()->SetColourManagement(decode.colourManagement);
        }
    } catch (const CTextException& e) {
        std::fprintf(stderr, "dibdecode: %s\n", WithoutNewline(e.GetText()).c_str());
        return e.GetCode();
    }

    CMemoryBudget budget(batch.memoryBudget > 0 ? batch.memoryBudget : DefaultBudget());
    std::atomic<size_t> next{0};
    // Set by the first full disk: no further file is started.
    std::atomic<bool> full{false};
    size_t finished = items.size() - pending;
    std::mutex lock, folders;
    std::condition_variable progressed;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (size_t i; (i = next.fetch_add(1)) < items.size();) {
                if (items[i].done) continue;
                if (!full.load()) {
                    warnings[w]->SetFile(items[i].input);
                    DecodeItem(items[i], *decoders[w], decode, batch, budget, folders);
                    if (items[i].noSpace) full.store(true);
                }
                {
                    std::lock_guard<std::mutex> hold(lock);
                    ++finished;
                }
                progressed.notify_one();
            }
        });

    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    {
        std::unique_lock<std::mutex> hold(lock);
        while (finished < items.size()) {
            if (progress) {
                const size_t done = finished;
                hold.unlock();
                DrawProgress(done, items.size(), done - (items.size() - pending), seconds());
                hold.lock();
            }
            progressed.wait_for(hold, std::chrono::milliseconds(100), [&] { return finished == items.size(); });
        }
    }
    for (std::thread& t : threads) t.join();
    decoders.clear();
    const double elapsed = seconds();
    // The finished bar stays on the screen, above the list and the summary.
    if (progress) {
        DrawProgress(items.size(), items.size(), pending, elapsed);
        std::fputc('\n', stderr);
    }

    size_t decoded = 0, failed = 0, notImages = 0, left = 0;
    const Item* firstFull = nullptr;
    std::map<int32_t, size_t> perFormat;
    for (const Item& item : items) {
        if (item.ok) {
            ++decoded;
            ++perFormat[item.format];
        } else if (item.notImage) {
            ++notImages;
        } else if (!item.done || item.noSpace) {
            // Not written for want of space: said once, below.
            ++left;
            if (item.noSpace && !firstFull) firstFull = &item;
        } else {
            ++failed;
            std::fprintf(stderr, "dibdecode: %s: code %d: %s\n", item.input.c_str(), item.code, item.message.c_str());
            if (!item.hint.empty()) std::fprintf(stderr, "dibdecode: %s: %s\n", item.input.c_str(), item.hint.c_str());
        }
    }
    if (firstFull)
        std::fprintf(stderr, "dibdecode: %s: %s: stopped, %zu file%s not written\n", batch.outputDir.c_str(),
                     SystemErrorText(firstFull->writeError).c_str(), left, left == 1 ? "" : "s");
    std::string counts = std::to_string(decoded) + " decoded, " + std::to_string(failed) + " failed";
    if (notImages) counts += ", " + std::to_string(notImages) + (notImages == 1 ? " not an image" : " not images");
    if (left) counts += ", " + std::to_string(left) + " not written";
    std::string formats;
    for (const auto& [format, count] : perFormat)
        formats += std::string(formats.empty() ? "" : ", ") + CAutoDetectDecoder::FormatName(format) + " " +
                   std::to_string(count);
    // The rate counts what was decoded: checks and refusals are no work done.
    char rate[64] = "";
    if (decoded > 0 && elapsed > 0) std::snprintf(rate, sizeof rate, " (%.1f files/s)", double(decoded) / elapsed);
    std::printf("dibdecode: %s%s%s%s in %.2f s%s\n", counts.c_str(), formats.empty() ? "" : " (", formats.c_str(),
                formats.empty() ? "" : ")", elapsed, rate);
    std::fflush(stdout);
    if (firstFull) return kExitCantCreate;
    return failed ? kExitSomeFailed : 0;
}

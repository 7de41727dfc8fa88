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

#include <fcntl.h>
#if !defined(_WIN32)
#include <sys/ioctl.h>
#include <unistd.h>
#else
#include <io.h>
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/TextException.h"
#include "tools/SizeLimit.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitCantCreate = 73;

struct Item {
    std::string input;  // as the user would name it
    fs::path output;
    bool done = false;
    bool ok = false;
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

std::string WithoutNewline(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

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
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        const fs::path rel = pending.back();
        pending.pop_back();
        const fs::path folder = rel.empty() ? root : root / rel;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            std::error_code kind;
            const fs::path name = entry.path().filename();
            // Hidden entries are the system's and other programs' (.DS_Store,
            // .thumbnails, a build stamp), not pictures someone put there.
            if (name.string().front() == '.') continue;
            const fs::path sub = rel / name;
            if (entry.is_directory(kind)) {
                if (entry.is_symlink(kind) || SameFolder(entry.path(), outputDir)) continue;
                pending.push_back(sub);
            } else if (entry.is_regular_file(kind)) {
                files.push_back(sub);
            }
        }
        if (ec) {
            Item failed;
            failed.input = folder.string();
            failed.Fail(ec == std::errc::permission_denied ? DERR_ACCESS_DENIED : DERR_CANNOT_OPEN,
                        "cannot read the folder: " + ec.message());
            failures.push_back(std::move(failed));
        }
    }
    std::sort(files.begin(), files.end());
}

std::vector<Item> PlanItems(const std::vector<std::string>& inputs, const BatchSettings& batch)
{
    const fs::path outputDir = batch.outputDir;
    const std::string ext = std::string(".") + OutputKindExtension(batch.kind);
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
                item.output = outputDir / rel;
                item.output.replace_extension(ext);
                items.push_back(std::move(item));
            }
            for (Item& f : failures) items.push_back(std::move(f));
        } else {
            // Missing files and the like go through the decoder, which says
            // what is wrong with them in its own words.
            Item item;
            item.input = input;
            item.output = outputDir / fs::path(input).filename();
            item.output.replace_extension(ext);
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

// The file must not exist yet (also not if it appeared since the run was
// planned): created exclusively, which the C library's fopen cannot promise
// everywhere. With replace, an existing file is removed first rather than
// truncated: file systems such as ext4 flush a file that is truncated and
// written again at once, which made replacing files several times slower
// than writing new ones.
std::FILE* CreateOutput(const std::string& path, bool replace)
{
    if (replace) std::remove(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_BINARY | O_EXCL, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

void DecodeItem(Item& item, CAutoDetectDecoder& decoder, const DecodeSettings& decode, const BatchSettings& batch,
                std::mutex& folders)
{
    try {
        CMemDibBitmap bitmap;
        try {
            decoder.DecodeFile(item.input.c_str(), &bitmap, decode.depth);
            item.format = decoder.LastFormat();
        } catch (const CTextException& e) {
            item.Fail(e.GetCode(), WithoutNewline(e.GetText()));
            item.hint = TooLargeHint(e);
            return;
        }
        {
            // Two workers may make the same subfolder at once.
            std::lock_guard<std::mutex> lock(folders);
            std::error_code ec;
            fs::create_directories(item.output.parent_path(), ec);
        }
        const std::string out = item.output.string();
        std::FILE* f = CreateOutput(out, batch.force);
        if (!f) {
            const int err = errno;
            item.Fail(kExitCantCreate, err == EEXIST ? out + " exists (--force overwrites it)"
                                                     : "cannot create " + out + ": " + std::generic_category().message(err));
            return;
        }
        std::string why;
        bool ok = WriteBitmap(f, bitmap, batch.kind, &why);
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            std::remove(out.c_str());
            item.Fail(kExitCantCreate, "cannot write " + out + (why.empty() ? "" : ": " + why));
            return;
        }
        item.done = item.ok = true;
    } catch (const CTextException& e) {
        item.Fail(e.GetCode(), WithoutNewline(e.GetText()));
    } catch (const std::exception& e) {
        item.Fail(DERR_NO_MEMORY, e.what());
    }
}

int TerminalColumns()
{
#if !defined(_WIN32)
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 80;
}

bool StderrIsTerminal()
{
#if !defined(_WIN32)
    return isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

// "[#####-----] 12/100  34.5 files/s  0:03", as wide as the terminal.
void DrawProgress(size_t done, size_t total, double seconds)
{
    char text[96];
    const double rate = seconds > 0 ? double(done) / seconds : 0.0;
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
        std::error_code ec;
        fs::create_directories(batch.outputDir, ec);
        if (!fs::is_directory(batch.outputDir, ec)) {
            std::fprintf(stderr, "dibdecode: cannot create the folder %s\n", batch.outputDir.c_str());
            return kExitCantCreate;
        }
    }

    std::vector<Item> items = PlanItems(inputs, batch);
    size_t pending = 0;
    for (const Item& item : items) pending += item.done ? 0 : 1;

    unsigned workers = batch.jobs ? batch.jobs : std::max(1u, std::thread::hardware_concurrency());
    workers = unsigned(std::min<size_t>(workers, pending));
    // Made here and destroyed only after every worker is done: a decoder's
    // destructor clears the trace file name, which the others still use.
    std::vector<std::unique_ptr<CAutoDetectDecoder>> decoders;
    try {
        for (unsigned i = 0; i < workers; ++i) {
            decoders.push_back(std::make_unique<CAutoDetectDecoder>());
            decoders.back()->SetAutoOrient(decode.autoOrient);
            decoders.back()->SetMaxSize(decode.maxWidth, decode.maxHeight);
            decoders.back()->SetCrop(decode.crop);
            decoders.back()->SetColourManagement(decode.colourManagement);
        }
    } catch (const CTextException& e) {
        std::fputs(e.GetText(), stderr);
        return e.GetCode();
    }

    std::atomic<size_t> next{0};
    size_t finished = items.size() - pending;
    std::mutex lock, folders;
    std::condition_variable progressed;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (size_t i; (i = next.fetch_add(1)) < items.size();) {
                if (items[i].done) continue;
                DecodeItem(items[i], *decoders[w], decode, batch, folders);
                {
                    std::lock_guard<std::mutex> hold(lock);
                    ++finished;
                }
                progressed.notify_one();
            }
        });

    const bool progress = StderrIsTerminal();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    {
        std::unique_lock<std::mutex> hold(lock);
        while (finished < items.size()) {
            if (progress) {
                const size_t done = finished;
                hold.unlock();
                DrawProgress(done, items.size(), seconds());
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
        DrawProgress(items.size(), items.size(), elapsed);
        std::fputc('\n', stderr);
    }

    size_t decoded = 0, failed = 0;
    std::map<int32_t, size_t> perFormat;
    for (const Item& item : items) {
        if (item.ok) {
            ++decoded;
            ++perFormat[item.format];
            continue;
        }
        ++failed;
        std::fprintf(stderr, "dibdecode: %s: code %d: %s\n", item.input.c_str(), item.code, item.message.c_str());
        if (!item.hint.empty()) std::fputs(item.hint.c_str(), stderr);
    }
    std::string formats;
    for (const auto& [format, count] : perFormat)
        formats += std::string(formats.empty() ? "" : ", ") + CAutoDetectDecoder::FormatName(format) + " " +
                   std::to_string(count);
    std::printf("dibdecode: %zu decoded, %zu failed%s%s%s in %.2f s (%.1f files/s)\n", decoded, failed,
                formats.empty() ? "" : " (", formats.c_str(), formats.empty() ? "" : ")", elapsed,
                elapsed > 0 ? double(decoded + failed) / elapsed : 0.0);
    std::fflush(stdout);
    return failed ? kExitSomeFailed : 0;
}

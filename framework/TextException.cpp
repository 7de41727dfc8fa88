#include "framework/TextException.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/SettingsLock.h"

namespace {

// Decoders on several threads read the level on every message: it is an
// atomic of its own, read without the lock. The name is read and changed
// only under the lock, so that no thread ever opens a name another thread
// has freed; g_tracing mirrors "a name is set" for the cheap early return
// of every message while tracing is off.
std::atomic<int32_t> g_traceLevel{0};
char* g_traceFileName = nullptr;
std::atomic<bool> g_tracing{false};

int32_t Level() { return g_traceLevel.load(std::memory_order_relaxed); }
bool Tracing() { return g_tracing.load(std::memory_order_relaxed); }

char* CopyText(const char* text)
{
    if (!text) text = "";
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    return copy;
}

void CopyLine(char (&to)[kLineBufferSize], const char* text)
{
    std::snprintf(to, sizeof to, "%s", text ? text : "");
}

}  // namespace

CTextException::CTextException(int32_t code, const char* text)
{
    PlatformResetErrorMode();
    CopyLine(m_text, text);
    m_code = code;
}

CTextException::CTextException(const CTextException& other) : m_code(other.GetCode()) { CopyLine(m_text, other.GetText()); }

CTextException& CTextException::operator=(const CTextException& other)
{
    if (this != &other) {
        CopyLine(m_text, other.GetText());
        m_code = other.GetCode();
    }
    return *this;
}

CTextException::~CTextException() = default;

int32_t CTextException::GetCode() const { return m_code; }

const char* CTextException::GetText() const { return m_text; }

void AppendTraceLine(const char* text)
{
    if (!Tracing()) return;
    // Under the lock: the name stays alive while the file is opened, and
    // lines of decodes on other threads never mix within one line.
    CSettingsLock lock;
    if (!g_traceFileName) return;
    // Opened and closed for every line so that a crash of the host loses
    // nothing that was already traced; "a" is append-text on every platform.
    std::FILE* f = std::fopen(g_traceFileName, "a");
    if (!f) return;
    std::fputs(text, f);
    std::fclose(f);
}

void RaiseError(int32_t code, const char* text)
{
    static const char kPrefix[] = "Decoder error: ";
    char line[kLineBufferSize];
    // Keep room for the newline so that a cut line still ends in one.
    std::snprintf(line, sizeof line - 1, "%s%s", kPrefix, text ? text : "");
    const size_t n = std::strlen(line);
    line[n] = '\n';
    line[n + 1] = '\0';
    if (Level() >= TRACE_ERROR) AppendTraceLine(line);
    throw CTextException(code, line);
}

void RaiseErrorF(int32_t code, const char* format, ...)
{
    char text[kLineBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    RaiseError(code, text);
}

void Trace(int32_t level, const char* text)
{
    if (level > Level()) return;
    AppendTraceLine(text);
}

void TraceF(int32_t level, const char* format, ...)
{
    // Formatting costs more than the test: skip it when nobody listens.
    if (!TraceWanted(level)) return;
    char text[kLineBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    AppendTraceLine(text);
}

bool TraceWanted(int32_t level) { return level <= Level() && Tracing(); }

void SetTraceLevel(int32_t level) { g_traceLevel.store(level, std::memory_order_relaxed); }

int32_t GetTraceLevel() { return Level(); }

void SetTraceFileName(const char* path)
{
    char* copy = path ? CopyText(path) : nullptr;
    char* old;
    {
        CSettingsLock lock;
        old = g_traceFileName;
        g_traceFileName = copy;
        g_tracing.store(copy != nullptr, std::memory_order_relaxed);
    }
    std::free(old);
}

std::string GetTraceFileName()
{
    CSettingsLock lock;
    return g_traceFileName ? std::string(g_traceFileName) : std::string();
}

void ClearTraceFileName()
{
    // Every decoder's destructor comes here: with tracing off there is no
    // name to free, and no reason to take the lock.
    if (Tracing()) SetTraceFileName(nullptr);
}

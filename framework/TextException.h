#pragma once
// The one exception type of the framework, the error codes, and the trace log.

#include <cstdarg>
#include <cstdint>
#include <string>

enum : int32_t {
    DERR_OK = 0,
    DERR_BAD_SIGNATURE = 1,
    DERR_BAD_FORMAT = 2,
    DERR_PATH_NOT_FOUND = 3,
    DERR_CANNOT_OPEN = 4,
    DERR_ACCESS_DENIED = 5,
    DERR_UNSUPPORTED = 6,
    // 7 has never been used.
    DERR_UNKNOWN_FORMAT = 8,
    DERR_TOO_LARGE = 9,
    DERR_NO_MEMORY = 10,
};

// Message levels of the trace log.
enum : int32_t {
    TRACE_ERROR = 0,
    TRACE_BANNER = 1,
    TRACE_PROGRESS = 2,
    TRACE_DETAIL = 3,
};

// Every line the framework builds (error lines, banners, library messages)
// lives in a buffer of this size; longer lines are cut to fit.
constexpr int kLineBufferSize = 256;

class CTextException {
public:
    CTextException(int32_t code, const char* text);
    CTextException(const CTextException& other);
    CTextException& operator=(const CTextException& other);
    virtual ~CTextException();

    virtual int32_t GetCode() const;
    virtual const char* GetText() const;

private:
    int32_t m_code;
    // Held inline: an exception that reports running out of memory must not
    // need memory itself, and copying one cannot fail. Every line the
    // framework raises fits; a longer text is cut.
    char m_text[kLineBufferSize];
};

// Writes "Decoder error: <text>\n" to the trace log (level 0) and throws a
// CTextException carrying that whole line.
[[noreturn]] void RaiseError(int32_t code, const char* text);
// printf-style convenience for messages with values in them.
[[noreturn]] void RaiseErrorF(int32_t code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Appends text unchanged when level <= the trace level and a trace file is set.
void Trace(int32_t level, const char* text);
void TraceF(int32_t level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The two process-wide trace settings. Nothing in the decoding framework sets
// them; callers such as the command-line tool do. The file name is copied to
// the heap, and destroying any decoder frees it again (tracing then stops
// until a name is set anew). Safe to call from any thread, also while other
// threads decode and trace.
void SetTraceLevel(int32_t level);
int32_t GetTraceLevel();
void SetTraceFileName(const char* path);  // null turns tracing off
// A copy of the name, empty while none is set: the name itself may be freed
// by another thread at any moment.
std::string GetTraceFileName();
void ClearTraceFileName();
// True when a message of this level would be written: worth formatting.
bool TraceWanted(int32_t level);

// Appends a line to the trace file if one is set, whatever the level.
void AppendTraceLine(const char* text);

// Resets the process error mode where the platform has one (Windows).
void PlatformResetErrorMode();

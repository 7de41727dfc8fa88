/*
 * Implements the tool's system layer with Win32 calls and the C runtime. An output goes from Open,
 * which makes a registered temporary, through writes to its stream, to Commit, which moves it to
 * the target, or to Discard, which deletes it. Commit's move and the console handler take the same
 * lock, so the handler never runs in the middle of a move.
 */
#include "tools/ToolSystem.h"
#include "tools/TemporaryFiles.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Turns a failed move's Win32 error into an errno value, the one kind of number that IsNoSpace and
// SystemErrorText understand; codes not listed become EIO.
int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    default: return EIO;
    }
}

BOOL WINAPI OnConsoleBreak(DWORD)
{
    // Windows runs this on a thread of its own, so it can wait for the lock while another thread
    // holds it.
    CLiveTemporaries& t = LiveTemporaries();
    t.lock.lock();
    for (const std::string& name : t.names)
        if (!name.empty()) DeleteFileA(name.c_str());
    return FALSE;  // the default handler ends the process
}

int CreateTemporary(const char* name)
{
    // _O_EXCL makes an existing name fail with EEXIST, which Open answers with another name;
    // _O_BINARY keeps newline bytes from being expanded.
    return _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

}  // namespace

bool COutputFile::Open(const std::string& target, int& err)
{
    Discard();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp =
            TemporaryNameBeside(target, "/\\", static_cast<unsigned long>(GetCurrentProcessId()));
        const int fd = CreateRegisteredTemporary(temp, CreateTemporary, &m_slot);
        if (fd < 0) {
            err = errno;
            if (err == EEXIST) continue;
            return false;
        }
        // Stored before _fdopen, so that Discard can close and delete the file if that call fails.
        m_temp = temp;
        m_fd = fd;
        m_writeError = 0;
        m_file = _fdopen(fd, "wb");
        if (!m_file) {
            err = errno ? errno : ENOMEM;
            Discard();
            return false;
        }
        m_target = target;
        return true;
    }
    err = EEXIST;
    return false;
}

int COutputFile::WriteError()
{
    if (!m_file) return m_writeError;
    if ((std::fflush(m_file) != 0 || std::ferror(m_file)) && !m_writeError) m_writeError = errno ? errno : EIO;
    return m_writeError;
}

void COutputFile::Discard()
{
    // The stream owns the descriptor once it exists, so only one of the two is closed. Closing
    // comes first because Windows does not delete a file the C runtime holds open.
    if (m_file) std::fclose(m_file);
    else if (m_fd >= 0) _close(m_fd);
    m_file = nullptr;
    m_fd = -1;
    if (!m_temp.empty()) DeleteFileA(m_temp.c_str());
    m_temp.clear();
    Forget();
}

bool COutputFile::Commit(bool replace, int& err)
{
    if (!m_file) {
        err = EBADF;
        return false;
    }
    err = 0;
    if (std::fflush(m_file) != 0 || std::ferror(m_file)) err = errno ? errno : EIO;
    if (!err && _commit(m_fd) != 0) err = errno;
    // Closed even after an error, and before the move, which an open handle would block.
    const int closed = std::fclose(m_file);
    if (!err && closed != 0) err = errno;
    m_file = nullptr;
    m_fd = -1;
    if (err) {
        Discard();
        return false;
    }
    {
        CLiveTemporaries& t = LiveTemporaries();
        std::lock_guard<std::mutex> hold(t.lock);
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the name
        // exists, in the same step.
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (!MoveFileExA(m_temp.c_str(), m_target.c_str(), flags)) {
            err = ErrnoOf(GetLastError());
        } else {
            t.names[size_t(m_slot)].clear();
            m_slot = -1;
            m_temp.clear();
        }
    }
    if (err) {
        Discard();
        return false;
    }
    return true;
}

void InstallInterruptCleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        LiveTemporaries();
        SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
    });
}

const char* StandardErrorForTrace() { return "CONOUT$"; }

// The bar ends its line with an escape sequence, which a console shows as
// text unless it is switched to virtual-terminal mode: no bar here.
bool StderrIsTerminal() { return false; }

int TerminalColumns() { return 80; }

int64_t PhysicalMemory()
{
    // GlobalMemoryStatusEx fails unless dwLength holds the structure's size.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? int64_t(status.ullTotalPhys) : 0;
}

bool IsNoSpace(int err) { return err == ENOSPC; }

std::string SystemErrorText(int err) { return std::strerror(err); }

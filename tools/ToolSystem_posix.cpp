#include "tools/ToolSystem.h"
#include "tools/TemporaryFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

#if defined(__GLIBC__)
// Writes go through here so that the error a failed write met is kept: the
// image writers report only that they failed.
struct Cookie {
    int fd;
    int* error;
};

ssize_t CookieWrite(void* c, const char* data, size_t size)
{
    auto* cookie = static_cast<Cookie*>(c);
    // glibc takes a negative count as bytes written and moves its buffer
    // pointers by it: a short count is how a cookie says the write failed.
    if (*cookie->error != 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(cookie->fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *cookie->error = errno;
            return ssize_t(done);
        }
        done += size_t(n);
    }
    return ssize_t(done);
}

int CookieClose(void* c)
{
    auto* cookie = static_cast<Cookie*>(c);
    const int r = ::close(cookie->fd);
    delete cookie;
    return r;
}
#endif

int CreateTemporary(const char* name) { return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }

}  // namespace

bool COutputFile::Open(const std::string& target, int& err)
{
    Discard();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = TemporaryNameBeside(target, "/", static_cast<unsigned long>(getpid()));
        const int fd = CreateRegisteredTemporary(temp, CreateTemporary, &m_slot);
        if (fd < 0) {
            err = errno;
            if (err == EEXIST) continue;
            return false;
        }
        m_temp = temp;
        m_fd = fd;
        m_writeError = 0;
#if defined(__GLIBC__)
        auto* cookie = new (std::nothrow) Cookie{fd, &m_writeError};
        if (cookie) {
            m_file = fopencookie(cookie, "wb", cookie_io_functions_t{nullptr, CookieWrite, nullptr, CookieClose});
            if (!m_file) delete cookie;
        }
#endif
        if (!m_file) m_file = ::fdopen(fd, "wb");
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
    const int before = errno;
    if (std::fflush(m_file) != 0 && !m_writeError) m_writeError = errno ? errno : before;
    return m_writeError;
}

void COutputFile::Discard()
{
    if (m_file) std::fclose(m_file);
    else if (m_fd >= 0) ::close(m_fd);
    m_file = nullptr;
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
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
    if (std::fflush(m_file) != 0 || std::ferror(m_file)) err = m_writeError ? m_writeError : (errno ? errno : EIO);
    if (!err && ::fsync(m_fd) != 0) err = errno;
    const int closed = std::fclose(m_file);
    if (!err && closed != 0) err = m_writeError ? m_writeError : errno;
    m_file = nullptr;
    m_fd = -1;
    if (err) {
        Discard();
        return false;
    }
    {
        CLiveTemporaries& t = LiveTemporaries();
        std::lock_guard<std::mutex> hold(t.lock);
        int moved;
        if (replace) {
            moved = ::rename(m_temp.c_str(), m_target.c_str());
        } else {
            // A link fails when the name exists: nothing can slip in between
            // a test and the move.
            moved = ::link(m_temp.c_str(), m_target.c_str());
            if (moved == 0) ::unlink(m_temp.c_str());
            else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
                // A file system without links (FAT, some network ones): the
                // test and the move are then two steps.
                struct stat st;
                if (::lstat(m_target.c_str(), &st) == 0) errno = EEXIST;
                else moved = ::rename(m_temp.c_str(), m_target.c_str());
            }
        }
        if (moved != 0) err = errno;
        else {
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
        sigset_t set;
        sigemptyset(&set);
        int taken = 0;
        for (int sig : {SIGINT, SIGTERM}) {
            // A signal the process was started with ignored (a shell script's
            // background job ignores SIGINT) stays ignored: blocked and taken
            // by sigwait it would end the process all the same.
            struct sigaction was{};
            if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
            sigaddset(&set, sig);
            ++taken;
        }
        if (taken == 0) return;
        // Blocked here, and so in every thread started later: the signals
        // are taken by the one thread below, which can take locks, where a
        // handler could not.
        if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
        try {
            std::thread([set] {
                int sig = 0;
                while (sigwait(&set, &sig) != 0) {
                }
                CLiveTemporaries& t = LiveTemporaries();
                t.lock.lock();
                for (const std::string& name : t.names)
                    if (!name.empty()) ::unlink(name.c_str());
                ::signal(sig, SIG_DFL);
                ::raise(sig);
                pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
                ::_exit(128 + sig);
            }).detach();
        } catch (...) {
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        }
    });
}

const char* StandardErrorForTrace()
{
    // The log opens the name for each line, as a file of its own: without
    // append mode our messages would be written over its lines in a file.
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags >= 0) fcntl(STDERR_FILENO, F_SETFL, flags | O_APPEND);
    return "/dev/stderr";
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int TerminalColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int64_t PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? int64_t(pages) * int64_t(size) : 0;
}

bool IsNoSpace(int err)
{
#if defined(EDQUOT)
    if (err == EDQUOT) return true;
#endif
    return err == ENOSPC;
}

std::string SystemErrorText(int err) { return std::strerror(err); }

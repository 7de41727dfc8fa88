/*
 * Checks on Windows how CMappedFileSource opens, shares and releases real files; elsewhere the
 * file compiles to nothing. The tests put their files in a CTempDir and open them through the
 * source. Where locking matters, they probe the same path with a second handle, held by CHeldFile.
 * The probes depend on object lifetimes: a handle must be open, or already closed, at the moment
 * of the check, which is what the inner scopes are for.
 */
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "TestUtil.h"
#include "framework/MappedFileSource.h"

namespace {

// A file handle the test holds, closed however the test ends.
struct CHeldFile {
    HANDLE h;
    // A failed open leaves INVALID_HANDLE_VALUE, not null, so test Ok() before using the handle.
    CHeldFile(const std::string& path, DWORD access, DWORD share, DWORD disposition)
        : h(::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~CHeldFile() { if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h); }
    bool Ok() const { return h != INVALID_HANDLE_VALUE; }
};

// OPEN_EXISTING neither creates nor truncates the file, and the temporary closes its handle before
// the function returns, so the probe leaves nothing behind. A missing file also gives false.
bool CanOpenForWriting(const std::string& path)
{
    return CHeldFile(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING).Ok();
}

}  // namespace

TEST(MappedFileSourceWin32, OpenFileTranslatesPlatformErrors)
{
    CTempDir dir;
    const std::string held = dir.Write("held.bin", {1, 2, 3});
    // The test writes to it and shares reading only: our open asks for less
    // sharing than the writer's access needs.
    CHeldFile writer(held, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    // The writer must stay open through the loop below, or the "held open for writing" case would
    // find a free file.
    ASSERT_TRUE(writer.Ok());
    const std::string empty = dir.Write("empty.bin", {});

    const struct {
        const char* what;
        std::string path;
        int32_t code;
    } cases[] = {
        {"missing file", dir.Path() + "\\missing.png", DERR_CANNOT_OPEN},
        {"missing directory", dir.Path() + "\\nowhere\\file.png", DERR_PATH_NOT_FOUND},
        {"a directory", dir.Path(), DERR_ACCESS_DENIED},
        {"held open for writing", held, DERR_ACCESS_DENIED},
        {"empty file", empty, DERR_ACCESS_DENIED},
        {"empty path", "", DERR_CANNOT_OPEN},
    };
    for (const auto& c : cases) {
        CMappedFileSource source;
        EXPECT_EQ(source.OpenFile(c.path.c_str()), c.code) << c.what;
        EXPECT_FALSE(source.IsOpen()) << c.what;
    }
}

TEST(MappedFileSourceWin32, ReadsTheWholeFileAndLocksOutWritersUntilClosed)
{
    CTempDir dir;
    const std::string path = dir.Write("data.bin", {7, 8, 9});
    CMappedFileSource source;
    ASSERT_EQ(source.OpenFile(path.c_str()), DERR_OK);
    ASSERT_EQ(source.Size(), 3);
    EXPECT_EQ(source.Cursor(), source.Start());
    EXPECT_EQ(std::string(source.Name()), path);
    EXPECT_EQ(source.Start()[0], 7);
    EXPECT_EQ(source.Start()[2], 9);
    // The bytes are a copy of the process's own, not a view of the file whose
    // storage may go away while they are read.
    MEMORY_BASIC_INFORMATION info;
    // VirtualQuery returns the number of bytes it filled in, and 0 on failure. A mapped view would
    // be reported as MEM_MAPPED.
    ASSERT_EQ(::VirtualQuery(source.Start(), &info, sizeof info), sizeof info);
    EXPECT_EQ(info.Type, DWORD(MEM_PRIVATE));
    EXPECT_TRUE(CHeldFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).Ok()) << "readers are let in";
    // Paired with the same probe after Close, which shows that the open source was what kept the
    // writer out.
    EXPECT_FALSE(CanOpenForWriting(path));

    source.Close();
    EXPECT_FALSE(source.IsOpen());
    EXPECT_FALSE(source.HoldsFile());
    EXPECT_TRUE(CanOpenForWriting(path));
}

TEST(MappedFileSourceWin32, DestroyingAnOpenSourceReleasesEverything)
{
    CTempDir dir;
    const std::string path = dir.Write("data.bin", {1});
    {
        CMappedFileSource source;
        ASSERT_EQ(source.OpenFile(path.c_str()), DERR_OK);
    }
    // The source has just left its scope without a call to Close, so only its destructor can have
    // let go of the file.
    EXPECT_TRUE(CanOpenForWriting(path));
    EXPECT_TRUE(::DeleteFileA(path.c_str()));
}

TEST(MappedFileSourceWin32, RefusesFilesOfTwoGibibytes)
{
    CTempDir dir;
    const std::string path = dir.Path() + "\\huge.bin";
    {
        // Sparse where the file system allows it: nothing is written.
        CHeldFile file(path, GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_TRUE(file.Ok());
        LARGE_INTEGER size;
        // 2147483648 bytes, one more than the largest signed 32-bit value.
        size.QuadPart = int64_t(1) << 31;
        // SetEndOfFile cuts or extends the file at the current position, so the pointer has to
        // move first. The handle shares nothing and must be closed before the source tries to open
        // the file.
        ASSERT_TRUE(::SetFilePointerEx(file.h, size, nullptr, FILE_BEGIN));
        ASSERT_TRUE(::SetEndOfFile(file.h));
    }
    {
        CMappedFileSource source;
        // The source gets its own scope because the delete below needs it destroyed first.
        EXPECT_EQ(source.OpenFile(path.c_str()), DERR_ACCESS_DENIED);
        EXPECT_FALSE(source.IsOpen());
    }
    EXPECT_TRUE(::DeleteFileA(path.c_str())) << "the refused file is released with the source";
}
#endif  // _WIN32

/*
 * Gives tests a scratch folder that lives as long as its CTempDir, whole-file readers that return
 * empty for a file that cannot be opened, and a descriptor count for comparing before and after.
 */
#include "TestUtil.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

CTempDir::CTempDir()
{
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("dibdecode-test-" + std::to_string(rd()));
        std::error_code ec;
        // True only when this call made the folder, so a name already taken leads to another draw.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate.string();
            break;
        }
    }
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string CTempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    const std::string path = m_path + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadTraceLog(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int CountOpenDescriptors()
{
#if defined(__linux__)
    int n = 0;
    std::error_code ec;
    // The iterator's own descriptor on the folder is counted too, so only differences between two
    // calls are meaningful.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return ec ? -1 : n;
#else
    return -1;
#endif
}

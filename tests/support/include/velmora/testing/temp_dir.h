#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace velmora::testing {

// A fresh private directory under the system's temporary folder, removed with everything in
// it when the object goes.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "velmora-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::filesystem::path const& relative) const { return m_path / relative; }

    // Writes a file below the directory, creating the folders on the way.
    void write(std::filesystem::path const& relative, std::string_view content) const
    {
        auto const file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

    // A file's content, or "<missing>" when it cannot be read.
    std::string read(std::filesystem::path const& relative) const
    {
        std::ifstream in(m_path / relative, std::ios::binary);
        if (!in)
            return "<missing>";
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

private:
    std::filesystem::path m_path;
};

}

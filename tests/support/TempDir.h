#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace KivTest {

// A fresh directory that is removed with all it holds. Names are bytes, relative to it.
class TempDir
{
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& Path() const { return m_path; }
    std::string Path(std::string_view name) const { return m_path + '/' + std::string(name); }

    // Both create the missing directories on the way and return the full path.
    std::string Write(std::string_view name, std::string_view content) const;
    std::string MakeDir(std::string_view name) const;

    // Empty for a file that does not exist.
    std::string Read(std::string_view name) const;

private:
    std::string m_path;
};

// Files of the project, and of its build.
std::string SourcePath(std::string_view name);
std::string BinaryPath(std::string_view name);

} // namespace KivTest

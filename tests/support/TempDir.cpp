// TempDir over std::filesystem.
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fmdbtest {

// Makes a uniquely named folder under the system's temporary directory, builds every path from it,
// and deletes the tree at destruction.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fmdbtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_strPath = pattern;
}

TempDir::~TempDir() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_strPath, ignored);
}

std::string TempDir::file(const std::string& name) const {
    return m_strPath + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    const std::string target = file(name);
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + target);
    }
    ::chmod(target.c_str(), 0600);
    return target;
}

}  // namespace fmdbtest

// TempDir: a fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <string>

namespace fmdbtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_strPath; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes text to the named file in the folder (mode 0600) and returns its path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string m_strPath;
};

}  // namespace fmdbtest

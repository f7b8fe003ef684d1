// Whether a file is mapped into this process: header-only, for the programs that check which
// libraries a process loads and so link no test support.
#pragma once

#include <fstream>
#include <string>

namespace fmdbtest {

// Whether a file whose name contains part is mapped into this process.
inline bool mapped(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace fmdbtest

// TraceCapture: while it lives, the trace client writes every level from 2 up for all modules and
// keeps its entries in memory, so a test can look for the exact lines the code under test wrote.
// At its end the capture stops and the trace client reads its configuration again.
//
// One capture at a time in a process (the trace client has one in-memory capture). Reading is
// thread-safe; the entries are a copy taken at each call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fmdb/platform/host/TraceClient.h"

namespace fmdbtest {

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Entries captured since the start (or since clear()), in order.
    std::vector<Orvocommon::TraceEntry> entries() const;
    std::vector<std::string> texts() const;
    // Texts of the entries of this level and module.
    std::vector<std::string> texts(int level, int module) const;

    // Entries of this level and module whose text equals text.
    bool has(int level, int module, const std::string& text) const;
    int count(int level, int module, const std::string& text) const;
    // Entries of this level and module whose text contains part.
    bool hasContaining(int level, int module, const std::string& part) const;
    int countContaining(int level, int module, const std::string& part) const;
    // Whether any entry, at any level and module, contains part (such as a secret that must
    // never be written).
    bool anyContains(const std::string& part) const;

    // Forgets the entries captured so far.
    void clear();

    // Every entry as "L<level> M<module> <text>", one a line, for failure messages.
    std::string dump() const;

private:
    std::size_t m_nSkip = 0;  // entries before the last clear()
};

}  // namespace fmdbtest

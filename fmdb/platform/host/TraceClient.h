// TraceClient: the process's trace log. A line is written only when checkValid(level, module)
// is true; setBody formats the text into a message block that trace() writes and takes.
// Each entry is "YYYY-MM-DD HH:MM:SS.mmm L<level> M<module> T<thread id> <text>", flushed as it
// is written. Configured from the [trace] section of the INI file ($FMDB_TRACE_FILE and
// $FMDB_TRACE_LEVEL override the file and level). Tests can capture entries in memory.
// Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fmdb/platform/host/HostExport.h"

class ACE_Message_Block;

namespace Orvocommon {

// Trace levels: a configured level writes every line of that level and above.
enum _ETraceLevel { TRACE_DETAIL = 2, TRACE_INFO = 3, TRACE_ERROR = 5 };

// One captured entry.
struct TraceEntry {
    int m_iLevel;
    int m_iModule;
    long m_lThreadId;
    std::string m_strText;
};

class FMHOST_EXPORT TraceClient {
public:
    static TraceClient* Instance();

    bool checkValid(const _ETraceLevel& level, const int& module);
    // False when no line of level can pass checkValid, whatever its module, because the
    // configured level is above it: inline and without a call, for the callers' fast path. True
    // until the configuration has been read, so that the first full check reads it.
    static bool levelMayPass(_ETraceLevel level) {
        return static_cast<int>(level) >= s_iLevelFloor.load(std::memory_order_relaxed);
    }
    // printf-style formatting into a new message block owned by the caller until trace().
    ACE_Message_Block* setBody(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes the entry and releases the block (null is ignored).
    void trace(_ETraceLevel level, int module, ACE_Message_Block* body);

    // Reads the [trace] configuration again (file, level, modules).
    void reload();
    // Overrides the configuration: lowest level written and modules ("all" or "16,88").
    void configure(int level, const std::string& modules);

    // In-memory capture for tests: while on, entries are also kept in memory.
    void startCapture();
    std::vector<TraceEntry> capturedEntries() const;
    void stopCapture();

    ~TraceClient();

private:
    TraceClient();
    struct State;
    std::unique_ptr<State> m_pState;
    // The configured level of the one client, once configured; 0 before.
    static std::atomic<int> s_iLevelFloor;
};

}  // namespace Orvocommon

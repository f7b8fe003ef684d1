// The trace client: level and module filter, line format, spdlog sink and in-memory capture.
//
// Configuration ([trace] of the INI file, read at start and by reload()):
//   file    = path of the log; "-" is stderr; default fmdb.log in the working directory.
//             $FMDB_TRACE_FILE, when set and not empty, replaces it.
//   level   = lowest level written; default 3. $FMDB_TRACE_LEVEL, when a number, replaces it.
//   modules = "all" (the default, also for an empty value) or a comma list such as "16,88";
//             modules 0 to 1023 can be listed, others are written only under "all". Any other
//             value ("alll", "16,abc", "16,5000") is refused with a line on stderr, and every
//             module is written, so that a typing error never silences the errors.
// The file is opened at the first entry written (so a process that writes nothing creates no
// file) and rotates at 10 MiB, keeping 5 old files. When it cannot be opened, entries go to
// stderr after one line there saying why.
//
// The client is made once and never destroyed, so that code running at process exit (static
// destructors of other libraries) can still trace; every entry is flushed as it is written.
#include "fmdb/platform/host/TraceClient.h"

#include <ace/Message_Block.h>
#include <ace/OS_NS_time.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "HostConfig.h"
#include "HostTrace.h"
#include "TraceFormat.h"
#include "fmdb/platform/os/SystemTime.h"
#include "fmdb/platform/os/ThreadId.h"
#include "fmdb/platform/sqlapi/DecimalText.h"

namespace Orvocommon {
namespace {

constexpr int kModuleCount = 1024;
constexpr std::size_t kModuleWords = kModuleCount / 64;
constexpr std::size_t kRotateBytes = 10u * 1024u * 1024u;
constexpr std::size_t kRotateFiles = 5;
constexpr const char* kDefaultFile = "fmdb.log";

// The printf-style text in a new message block sized to it; null when the block cannot be
// allocated.
ACE_Message_Block* formatBlock(const char* format, va_list args) {
    std::string text;
    fmhost::appendFormatted(text, format ? format : "", args);
    const std::size_t size = text.size() + 1;
    auto* block = new ACE_Message_Block(size);
    if (block->space() < size) {
        block->release();
        return nullptr;
    }
    std::memcpy(block->wr_ptr(), text.c_str(), size);
    block->wr_ptr(text.size());
    return block;
}

bool parseInt(const std::string& text, int& out) {
    long v = 0;
    if (!sqlapi::wholeDecimal(text.c_str(), v) || v < -1000000 || v > 1000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool isAll(const std::string& text) {
    if (text.empty())
        return true;
    if (text.size() != 3)
        return false;
    return (text[0] | 0x20) == 'a' && (text[1] | 0x20) == 'l' && (text[2] | 0x20) == 'l';
}

}  // namespace

struct TraceClient::State {
    // Read by checkValid without a lock.
    std::atomic<int> m_iLevel{TRACE_INFO};
    std::atomic<bool> m_bAllModules{true};
    std::array<std::atomic<std::uint64_t>, kModuleWords> m_arrModuleBits;

    // m_mutex guards everything below.
    mutable std::mutex m_mutex;
    std::string m_strFile = kDefaultFile;
    std::shared_ptr<spdlog::logger> m_pLogger;  // opened at the first entry
    bool m_bCapture = false;
    std::vector<TraceEntry> m_vecCaptured;

    State() {
        for (auto& word : m_arrModuleBits)
            word.store(0, std::memory_order_relaxed);
    }

    void setModules(const std::string& text) {
        std::string list;
        for (char c : text) {
            if (c != ' ' && c != '\t')
                list += c;
        }
        if (isAll(list)) {
            m_bAllModules.store(true, std::memory_order_relaxed);
            return;
        }
        std::array<std::uint64_t, kModuleWords> bits{};
        bool listed = false;
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t comma = list.find(',', start);
            if (comma == std::string::npos)
                comma = list.size();
            const std::string part = list.substr(start, comma - start);
            start = comma + 1;
            if (part.empty())
                continue;
            int module = -1;
            if (!parseInt(part, module) || module < 0 || module >= kModuleCount) {
                std::fprintf(stderr,
                             "fmdb trace: [trace] modules = \"%s\" is neither \"all\" nor a list "
                             "of module numbers 0 to %d (\"%s\" is not one); writing every "
                             "module\n",
                             text.c_str(), kModuleCount - 1, part.c_str());
                m_bAllModules.store(true, std::memory_order_relaxed);
                return;
            }
            bits[static_cast<std::size_t>(module) / 64] |= std::uint64_t{1} << (module % 64);
            listed = true;
        }
        if (!listed) {
            m_bAllModules.store(true, std::memory_order_relaxed);
            return;
        }
        for (std::size_t i = 0; i < kModuleWords; ++i) {
            m_arrModuleBits[i].store(bits[i], std::memory_order_relaxed);
        }
        m_bAllModules.store(false, std::memory_order_relaxed);
    }

    // Opens the sink of m_strFile; caller holds m_mutex.
    void open() {
        std::shared_ptr<spdlog::sinks::sink> sink;
        if (m_strFile == "-") {
            sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        } else {
            try {
                sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                    m_strFile, kRotateBytes, kRotateFiles, false);
            } catch (const spdlog::spdlog_ex& e) {
                std::fprintf(stderr, "fmdb trace: cannot open %s (%s); writing to stderr\n",
                             m_strFile.c_str(), e.what());
                sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
            }
        }
        m_pLogger = std::make_shared<spdlog::logger>("fmdb-trace", std::move(sink));
        m_pLogger->set_pattern("%v");
        m_pLogger->set_level(spdlog::level::trace);
    }

    void write(int level, int module, const char* text, std::size_t length) {
        const ACE_Time_Value now = fmos::systemTime();
        const std::time_t seconds = static_cast<std::time_t>(now.sec());
        std::tm parts{};
        ACE_OS::localtime_r(&seconds, &parts);
        const long threadId = fmos::currentThreadId();
        std::string line;
        line.reserve(64 + length);
        fmhost::appendFormattedArgs(line, "%04d-%02d-%02d %02d:%02d:%02d.%03ld L%d M%d T%ld ",
                                    parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                    parts.tm_hour, parts.tm_min, parts.tm_sec,
                                    static_cast<long>(now.usec() / 1000), level, module, threadId);
        line.append(text, length);

        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bCapture) {
            m_vecCaptured.push_back(TraceEntry{level, module, threadId, std::string(text, length)});
        }
        if (!m_pLogger)
            open();
        m_pLogger->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
        m_pLogger->flush();
    }
};

TraceClient* TraceClient::Instance() {
    // Never destroyed: see the file comment.
    static TraceClient* const instance = new TraceClient();
    return instance;
}

TraceClient::TraceClient() : m_pState(std::make_unique<State>()) {
    reload();
}

TraceClient::~TraceClient() = default;

bool TraceClient::checkValid(const _ETraceLevel& level, const int& module) {
    if (static_cast<int>(level) < m_pState->m_iLevel.load(std::memory_order_relaxed)) {
        return false;
    }
    if (m_pState->m_bAllModules.load(std::memory_order_relaxed))
        return true;
    if (module < 0 || module >= kModuleCount)
        return false;
    const std::uint64_t word =
        m_pState->m_arrModuleBits[static_cast<std::size_t>(module) / 64].load(
            std::memory_order_relaxed);
    return (word >> (module % 64)) & 1u;
}

ACE_Message_Block* TraceClient::setBody(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ACE_Message_Block* block = formatBlock(format, args);
    va_end(args);
    return block;
}

void TraceClient::trace(_ETraceLevel level, int module, ACE_Message_Block* body) {
    if (!body)
        return;
    if (checkValid(level, module)) {
        m_pState->write(level, module, body->rd_ptr(), body->length());
    }
    body->release();
}

void TraceClient::reload() {
    std::string file = kDefaultFile;
    int level = TRACE_INFO;
    std::string modules = "all";
    {
        const fmhost::IniFile ini = fmhost::IniFile::load();
        if (const fmhost::IniSection* section = ini.section("trace")) {
            auto it = section->find("file");
            if (it != section->end() && !it->second.empty())
                file = it->second;
            it = section->find("level");
            if (it != section->end())
                parseInt(it->second, level);
            it = section->find("modules");
            if (it != section->end())
                modules = it->second;
        }
    }
    if (const char* env = std::getenv("FMDB_TRACE_FILE"); env && *env)
        file = env;
    if (const char* env = std::getenv("FMDB_TRACE_LEVEL"); env && *env)
        parseInt(env, level);

    configure(level, modules);
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    if (file != m_pState->m_strFile) {
        m_pState->m_strFile = file;
        m_pState->m_pLogger.reset();
    }
}

std::atomic<int> TraceClient::s_iLevelFloor{0};

void TraceClient::configure(int level, const std::string& modules) {
    m_pState->m_iLevel.store(level, std::memory_order_relaxed);
    m_pState->setModules(modules);
    s_iLevelFloor.store(level, std::memory_order_relaxed);
}

void TraceClient::startCapture() {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    m_pState->m_vecCaptured.clear();
    m_pState->m_bCapture = true;
}

std::vector<TraceEntry> TraceClient::capturedEntries() const {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    return m_pState->m_vecCaptured;
}

void TraceClient::stopCapture() {
    std::lock_guard<std::mutex> lock(m_pState->m_mutex);
    m_pState->m_bCapture = false;
}

}  // namespace Orvocommon

namespace fmhost {

void hostTrace(Orvocommon::_ETraceLevel level, const char* format, ...) {
    Orvocommon::TraceClient* client = Orvocommon::TraceClient::Instance();
    if (!client->checkValid(level, kHostModule))
        return;
    va_list args;
    va_start(args, format);
    ACE_Message_Block* block = Orvocommon::formatBlock(format, args);
    va_end(args);
    client->trace(level, kHostModule, block);
}

}  // namespace fmhost

// ReliabilityFixture: the database fixture of the reliability trials, with child processes that
// write through the library, pipes on which they report, trial counts read from the environment
// and the process's open descriptors and resident memory.
//
// Child processes are forked from the test process while it runs no other thread and has not
// touched the library yet, so each child starts its own pool, maintainer and trace client. A
// child reports only through its pipe and its exit code (never through GoogleTest) and ends
// with _exit, so no destructor of the parent's state runs twice.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "tests/support/DbFixture.h"

namespace fmdbtest {

// The service status under which the retrying operations retry instead of giving up.
inline constexpr int kServiceRunning = 2;

// The positive integer in the environment variable name, else fallback; lets a longer trial run
// from the same test (FMDB_CRASH_KILLS=500 ctest -R Crash).
inline long envCount(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? value : fallback;
}

// A pipe whose ends close with it. The child writes fixed-size records; the parent reads them.
class Pipe {
public:
    Pipe() {
        if (::pipe(m_fds) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }
    void closeRead() { closeFd(m_fds[0]); }
    void closeWrite() { closeFd(m_fds[1]); }

    // Writes one record whole (records up to PIPE_BUF bytes never interleave); false on failure.
    static bool writeRecord(int fd, const void* data, std::size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads to the end of the pipe (every writer closed or dead) and returns the whole records
    // of type T; a record cut by a kill is dropped.
    template <typename T>
    std::vector<T> readAll() {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        std::vector<T> records(bytes.size() / sizeof(T));
        if (!records.empty())
            std::memcpy(records.data(), bytes.data(), records.size() * sizeof(T));
        return records;
    }

private:
    static void closeFd(int& fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int m_fds[2] = {-1, -1};
};

// Forks a child that runs body and ends with _exit(body's result); an exception ends it with 99.
inline pid_t forkChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    return pid;
}

// Waits for the child; its exit code, or 128 + the signal that ended it.
inline int waitChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Descriptors open in this process.
inline long openDescriptorCount() {
    long count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    return count - 1;  // the descriptor of the listing itself
}

// Resident memory of this process in kilobytes.
inline long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

class ReliabilityFixture : public DbFixture {
protected:
    void TearDown() override {
        Orvofmdb::CDBMaintain::destroy();
        Orvofm::CFMServiceFlag::destroy();
        KTFMTableOperationLockManager::destory();
        DbFixture::TearDown();
    }

    // What PRAGMA integrity_check says of the file ("ok" when it is sound).
    std::string integrity() const { return queryText("PRAGMA integrity_check"); }
};

}  // namespace fmdbtest

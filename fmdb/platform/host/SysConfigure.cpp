// The system configuration over the INI file: server entries and the local database server.
//
// The password of a server entry comes from, in this order: password_file (the first line of
// that file, without its line end), password_env (the value of that environment variable), or
// a plain password key. A plain, non-empty password key is refused whenever the INI file can
// be read by group or others, even if another source is named, since the secret is exposed
// either way. The private key of a TLS client certificate (sslkey) is a secret too: a key file
// that group or others can read refuses the entry the same way (one that cannot be examined is
// left to the driver, which names the fault). An entry without any of the three has no
// "password". No trace line holds a password, and every buffer that held one is wiped. Failures
// are traced at level 5 under module 16. A missing [system] localDBServerName gives the empty name
// and a level-3 line only, since the name is informative.
#include "fmdb/platform/host/SysConfigure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "HostConfig.h"
#include "HostTrace.h"
#include "fmdb/platform/sqlapi/SecretWipe.h"

using Orvocommon::TRACE_ERROR;
using Orvocommon::TRACE_INFO;

namespace Orvocommon {
namespace {

constexpr std::size_t kMaxSecretBytes = 4096;

// The first line of the file into secret; false (with errorText set) when it cannot be read.
bool readFirstLine(const std::string& path, std::string& secret, std::string& errorText) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorText = std::strerror(errno);
        return false;
    }
    std::array<char, kMaxSecretBytes> buffer;
    std::size_t filled = 0;
    bool ok = true;
    while (filled < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errorText = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
        if (std::memchr(buffer.data(), '\n', filled))
            break;
    }
    ::close(fd);
    std::size_t length = filled;
    if (ok) {
        const void* newline = std::memchr(buffer.data(), '\n', filled);
        if (newline) {
            length = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data());
        } else if (filled == buffer.size()) {
            errorText = "its first line is longer than 4096 bytes";
            ok = false;
        }
    }
    if (ok) {
        if (length > 0 && buffer[length - 1] == '\r')
            --length;
        secret.assign(buffer.data(), length);
    }
    sqlapi::wipeBytes(buffer.data(), buffer.size());
    return ok;
}

// fallback when the file cannot be examined.
bool readableByOthers(const std::string& path, bool fallback) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fallback;
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string valueOf(const fmhost::IniSection& section, const char* key) {
    auto it = section.find(key);
    return it == section.end() ? std::string() : it->second;
}

}  // namespace

int SysConfigure::getDBServerInfoByDBName(const std::string& dbName,
                                          std::map<std::string, std::string>& entry) {
    const std::string sectionName = "dbserver:" + dbName;
    const fmhost::IniFile ini = fmhost::IniFile::load();
    if (ini.result() != fmhost::kConfigOk) {
        fmhost::hostTrace(TRACE_ERROR, "SysConfigure::getDBServerInfoByDBName %s: %s",
                          dbName.c_str(), ini.describe(ini.result()).c_str());
        return ini.result();
    }
    const fmhost::IniSection* section = ini.section(sectionName);
    if (!section) {
        fmhost::hostTrace(TRACE_ERROR, "SysConfigure::getDBServerInfoByDBName %s: %s",
                          dbName.c_str(),
                          ini.describe(fmhost::kConfigNoSection, sectionName).c_str());
        return fmhost::kConfigNoSection;
    }

    const auto plain = section->find("password");
    const bool hasPlain = plain != section->end() && !plain->second.empty();
    if (hasPlain && readableByOthers(ini.path(), true)) {  // cannot tell: treat as exposed
        fmhost::hostTrace(
            TRACE_ERROR,
            "SysConfigure::getDBServerInfoByDBName %s: %s; refused: move the password "
            "to password_file or password_env, or make the file readable by its "
            "owner only (chmod 600)",
            dbName.c_str(), ini.describe(fmhost::kConfigUnsafePassword, sectionName).c_str());
        return fmhost::kConfigUnsafePassword;
    }
    const std::string keyFile = valueOf(*section, "sslkey");
    if (!keyFile.empty() && readableByOthers(keyFile, false)) {
        fmhost::hostTrace(TRACE_ERROR,
                          "SysConfigure::getDBServerInfoByDBName %s: %s (%s); refused: make it "
                          "readable by its owner only (chmod 600)",
                          dbName.c_str(),
                          ini.describe(fmhost::kConfigUnsafeKey, sectionName).c_str(),
                          keyFile.c_str());
        return fmhost::kConfigUnsafeKey;
    }

    std::string password;
    bool hasPassword = false;
    const std::string passwordFile = valueOf(*section, "password_file");
    const std::string passwordEnv = valueOf(*section, "password_env");
    if (!passwordFile.empty()) {
        std::string errorText;
        if (!readFirstLine(passwordFile, password, errorText)) {
            fmhost::hostTrace(TRACE_ERROR,
                              "SysConfigure::getDBServerInfoByDBName %s: cannot read "
                              "password_file %s of section [%s]: %s",
                              dbName.c_str(), passwordFile.c_str(), sectionName.c_str(),
                              errorText.c_str());
            return fmhost::kConfigNoPassword;
        }
        hasPassword = true;
    } else if (!passwordEnv.empty()) {
        const char* value = std::getenv(passwordEnv.c_str());
        if (!value) {
            fmhost::hostTrace(TRACE_ERROR,
                              "SysConfigure::getDBServerInfoByDBName %s: password_env of section "
                              "[%s] names the environment variable %s, which is not set",
                              dbName.c_str(), sectionName.c_str(), passwordEnv.c_str());
            return fmhost::kConfigNoPassword;
        }
        password = value;
        hasPassword = true;
    } else if (plain != section->end()) {
        password = plain->second;
        hasPassword = true;
    }

    for (const auto& item : *section) {
        if (item.first != "password")
            entry[item.first] = item.second;
    }
    if (hasPassword) {
        std::string& slot = entry["password"];
        sqlapi::wipeSecret(slot);
        slot.assign(password);
    }
    sqlapi::wipeSecret(password);
    return fmhost::kConfigOk;
}

std::string SysConfigure::getLocalDBServerName() {
    const fmhost::IniFile ini = fmhost::IniFile::load();
    std::string name;
    int rc = ini.result();
    if (rc == fmhost::kConfigOk)
        rc = ini.value("system", "localDBServerName", name);
    if (rc != fmhost::kConfigOk) {
        fmhost::hostTrace(TRACE_INFO, "SysConfigure::getLocalDBServerName: %s",
                          ini.describe(rc, "system", "localDBServerName").c_str());
    }
    return name;
}

}  // namespace Orvocommon

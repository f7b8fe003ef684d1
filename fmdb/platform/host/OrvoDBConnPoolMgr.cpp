// The connection-pool manager: one ConnPool per (database name, service name, user, type).
//
// Choices: asking again for an existing key returns the open pool as it is (the sizes, time-out,
// options and password of the later call are not applied). A maximum of 0 is taken as 1, and
// init and keep are cut to the maximum. Empty options take the engine settings of the
// database's server entry ([dbserver:<dbName>]) that it has: busyTimeoutMs and synchronous
// (SQLite), serverName, serverPort, sslmode, sslrootcert, sslcert, sslkey, sslcrl,
// connectTimeoutMs, statementTimeoutMs, keepaliveMs, pooler and applicationName (PostgreSQL). The
// manager holds its lock while a new pool opens its first connections, so concurrent first calls
// for a key share one pool.
//
// A maximum above the number of files the process may ever open (the hard RLIMIT_NOFILE; each
// connection holds at least one) can never be reached and is a misread setting (a negative one
// taken as unsigned, say): such a pool is refused with a line, as is one that runs out of memory
// while it opens, so only SAException leaves createDBConnPool.
//
// The manager is made once and never destroyed: pools live until the process ends, and no
// connection is closed by a static destructor after its driver is gone.
#include "fmdb/platform/host/OrvoDBConnPoolMgr.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <ace/OS_NS_sys_resource.h>

#include <map>
#include <new>
#include <tuple>

#include "ConnPool.h"
#include "HostConfig.h"
#include "HostTrace.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/host/OrvoCipher.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

using Orvocommon::TRACE_ERROR;
using Orvocommon::TRACE_INFO;

namespace {

using PoolKey = std::tuple<std::string, std::string, std::string, int>;

// Keys of a server entry handed to the driver as connection options; each driver reads its own.
constexpr const char* kServerEntryOptions[] = {
    "busyTimeoutMs",      "synchronous", "serverName", "serverPort",     "sslmode",
    "sslrootcert",        "sslcert",     "sslkey",     "sslcrl",         "connectTimeoutMs",
    "statementTimeoutMs", "keepaliveMs", "pooler",     "applicationName"};

std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// "key=value;key=value" into pairs; empty parts are skipped, a part without '=' or with an
// empty key is skipped with a trace line.
std::vector<std::pair<std::string, std::string>> parseOptions(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> options;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (part.empty())
            continue;
        const std::size_t equals = part.find('=');
        const std::string key =
            equals == std::string::npos ? std::string() : trimmed(part.substr(0, equals));
        if (key.empty()) {
            fmhost::hostTrace(TRACE_ERROR,
                              "OrvoDBConnPoolMgr::createDBConnPool: ignoring the option \"%s\" "
                              "(not key=value)",
                              part.c_str());
            continue;
        }
        options.emplace_back(key, trimmed(part.substr(equals + 1)));
    }
    return options;
}

// The most connections a pool may have: the files this process may ever open.
unsigned long long connectionLimit() {
    constexpr unsigned long long kWithoutLimit = 1ULL << 20;
    rlimit limit{};
    if (ACE_OS::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max == RLIM_INFINITY)
        return kWithoutLimit;
    return static_cast<unsigned long long>(limit.rlim_max);
}

}  // namespace

struct OrvoDBConnPoolMgr::State {
    ACE_Thread_Mutex m_mutex;  // guards m_mapPools
    std::map<PoolKey, std::unique_ptr<fmhost::ConnPool>> m_mapPools;
};

OrvoDBConnPoolMgr* OrvoDBConnPoolMgr::instance() {
    // Never destroyed: see the file comment.
    static OrvoDBConnPoolMgr* const manager = new OrvoDBConnPoolMgr();
    return manager;
}

OrvoDBConnPoolMgr::OrvoDBConnPoolMgr() : m_pState(std::make_unique<State>()) {}

OrvoDBConnPoolMgr::~OrvoDBConnPoolMgr() = default;

OrvoDBConnPool* OrvoDBConnPoolMgr::createDBConnPool(
    const std::string& dbName, const std::string& serviceName, const std::string& user,
    const std::string& password, const std::string& typeText, unsigned int maxConnections,
    unsigned int initConnections, unsigned int keepConnections, const std::string& options,
    unsigned int timeout) {
    const SAClient_t client = GetDBType(typeText);
    if (!sqlapi::driver::Registry::instance().find(client)) {
        const std::string reason = sqlapi::driver::Registry::instance().unavailableReason(client);
        fmhost::hostTrace(TRACE_ERROR,
                          "OrvoDBConnPoolMgr::createDBConnPool: no driver serves the type \"%s\" "
                          "of database %s%s%s",
                          typeText.c_str(), dbName.c_str(), reason.empty() ? "" : ": ",
                          reason.c_str());
        return nullptr;
    }

    const unsigned long long limit = connectionLimit();
    if (maxConnections > limit) {
        fmhost::hostTrace(TRACE_ERROR,
                          "OrvoDBConnPoolMgr::createDBConnPool: refused the pool of database %s: "
                          "a maximum of %u connections is more than this process can open (%llu "
                          "files)",
                          dbName.c_str(), maxConnections, limit);
        return nullptr;
    }

    const PoolKey key(dbName, serviceName, user, static_cast<int>(client));
    ACE_Guard<ACE_Thread_Mutex> guard(m_pState->m_mutex);
    auto found = m_pState->m_mapPools.find(key);
    if (found != m_pState->m_mapPools.end())
        return found->second.get();

    fmhost::PoolSettings settings;
    settings.m_strDBName = dbName;
    settings.m_strServiceName = serviceName;
    settings.m_strUser = user;
    if (!password.empty())
        settings.m_strSealedPassword = OrvoAESCipher::encryptEx(password);
    settings.m_strTypeText = typeText;
    settings.m_eClient = client;
    if (!options.empty()) {
        settings.m_vecOptions = parseOptions(options);
    } else {
        const fmhost::IniFile ini = fmhost::IniFile::load();
        for (const char* key : kServerEntryOptions) {
            std::string value;
            if (ini.value("dbserver:" + dbName, key, value) == fmhost::kConfigOk && !value.empty())
                settings.m_vecOptions.emplace_back(key, value);
        }
    }
    settings.m_nMax = maxConnections == 0 ? 1 : maxConnections;
    settings.m_nInit = initConnections > settings.m_nMax ? settings.m_nMax : initConnections;
    settings.m_nKeep = keepConnections > settings.m_nMax ? settings.m_nMax : keepConnections;
    settings.m_nTimeout = timeout;

    OrvoDBConnPool* result = nullptr;
    try {
        auto pool = std::make_unique<fmhost::ConnPool>(std::move(settings));  // or SAException
        result = pool.get();
        m_pState->m_mapPools.emplace(key, std::move(pool));
    } catch (const std::bad_alloc&) {
        fmhost::hostTrace(TRACE_ERROR,
                          "OrvoDBConnPoolMgr::createDBConnPool: out of memory while opening the "
                          "pool of database %s (max/init/keep=%u/%u/%u)",
                          dbName.c_str(), maxConnections, initConnections, keepConnections);
        return nullptr;
    }
    fmhost::hostTrace(TRACE_INFO,
                      "OrvoDBConnPoolMgr::createDBConnPool: opened the pool of database %s "
                      "(service %s, user %s, type %s) max/init/keep/timeout=%u/%u/%u/%u",
                      dbName.c_str(), serviceName.c_str(), user.c_str(), typeText.c_str(),
                      maxConnections, initConnections, keepConnections, timeout);
    return result;
}

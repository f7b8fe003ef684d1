// The connection-pool manager: one pool per (database name, service name, user, type). Asking
// again for the same key returns the open pool, so concurrent first calls share one. Pools live
// until the process ends. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "fmdb/platform/host/HostExport.h"
#include "fmdb/platform/host/OrvoDBConnPool.h"

class FMHOST_EXPORT OrvoDBConnPoolMgr {
public:
    static OrvoDBConnPoolMgr* instance();

    // The pool for the key, opened with initConnections connections if new. typeText is the
    // configured type ("sqlite", "oracle", ...). options is "key=value;key=value" for the
    // driver (such as busyTimeoutMs=5000); empty takes them from the database's server entry.
    // timeout is the idle time in seconds after which connections above keep are closed.
    // Null (with a trace line) when the type has no driver, when maxConnections is more than the
    // process can open files, or when memory runs out; throws SAException when a connection
    // cannot be opened, and nothing else.
    OrvoDBConnPool* createDBConnPool(const std::string& dbName, const std::string& serviceName,
                                     const std::string& user, const std::string& password,
                                     const std::string& typeText, unsigned int maxConnections,
                                     unsigned int initConnections, unsigned int keepConnections,
                                     const std::string& options, unsigned int timeout);

    ~OrvoDBConnPoolMgr();

private:
    OrvoDBConnPoolMgr();
    struct State;
    std::unique_ptr<State> m_pState;
};

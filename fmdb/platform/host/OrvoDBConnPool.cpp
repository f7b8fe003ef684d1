// The pool interface's out-of-line members: its destructor, the default figures and the
// refusal to open a connection of its own (the pool itself is ConnPool).
#include "fmdb/platform/host/OrvoDBConnPool.h"

#include "fmdb/platform/sqlapi/SAException.h"

OrvoDBConnPool::~OrvoDBConnPool() = default;

std::unique_ptr<SAConnection> OrvoDBConnPool::openConnection() {
    throw SAException(SA_Library_Error, 0, "this pool opens no connection of its own");
}

OrvoDBConnPoolStats OrvoDBConnPool::getStatistics() {
    OrvoDBConnPoolStats stats;
    stats.m_nLent = getCurrentTransCount();
    stats.m_nOpen = getOpenConnectionCount();
    stats.m_nIdle = stats.m_nOpen > stats.m_nLent ? stats.m_nOpen - stats.m_nLent : 0;
    return stats;
}

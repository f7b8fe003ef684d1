// The pool interface's out-of-line members: its destructor and the default figures (the pool
// itself is ConnPool).
#include "fmdb/platform/host/OrvoDBConnPool.h"

OrvoDBConnPool::~OrvoDBConnPool() = default;

OrvoDBConnPoolStats OrvoDBConnPool::getStatistics() {
    OrvoDBConnPoolStats stats;
    stats.m_nLent = getCurrentTransCount();
    stats.m_nOpen = getOpenConnectionCount();
    stats.m_nIdle = stats.m_nOpen > stats.m_nLent ? stats.m_nOpen - stats.m_nLent : 0;
    return stats;
}
